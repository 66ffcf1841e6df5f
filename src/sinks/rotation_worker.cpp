/*
 * Runs a callback on one owned thread, passing it whether a rollover was asked for and sleeping
 * for as long as it returns. Callers and the worker share three flags under one mutex: `wake`
 * tells the worker of a request or stop, `idle` tells waiters that a turn ended.
 */
#include "sinks/rotation_worker.h"

#include <utility>

#include "platform/platform.h"

namespace nolt {
namespace sinks {

rotation_worker::rotation_worker(std::function<std::chrono::milliseconds(bool)> work)
    : turn(std::move(work)) {
  thread = platform::start_library_thread([this] { run(); });
}

rotation_worker::~rotation_worker() {
  if (platform::other_threads_ended()) {
    thread.detach();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

void rotation_worker::request_rollover() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Requests made before the worker takes the flag merge into one turn; one made during a turn
    // sets it again and gets another.
    if (asked) return;
    asked = true;
  }
  wake.notify_all();
}

void rotation_worker::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex);
  idle.wait_for(hold, limit, [this] { return stopping || (!asked && !running); });
}

void rotation_worker::run() {
  // A zero pause makes the first turn run at once, without a request.
  std::chrono::milliseconds pause(0);
  std::unique_lock<std::mutex> hold(mutex);
  for (;;) {
    wake.wait_for(hold, pause, [this] { return stopping || asked; });
    if (stopping) break;
    const bool rollover = asked;
    asked = false;
    running = true;
    hold.unlock();
    pause = turn(rollover);
    hold.lock();
    // A turn that asks for the next one at once has more to do: it counts
    // as asked, so wait_idle() goes on waiting.
    if (pause.count() == 0) asked = true;
    running = false;
    idle.notify_all();
  }
  running = false;
  idle.notify_all();
}

}  // namespace sinks
}  // namespace nolt
