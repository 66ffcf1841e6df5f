#ifndef NOLT_SINKS_ROTATION_WORKER_H_
#define NOLT_SINKS_ROTATION_WORKER_H_

// The thread that runs a log file's rollovers and its periodic checks, off
// the logging threads' path. RAII over the owned thread: made running,
// stopped and joined by the destructor.
//
// Each turn runs `turn(rollover_asked)` of the file's state: when asked by
// request_rollover(), and otherwise every poll interval (or at the time
// next_turn_in() asks for).
//
// Thread safety: request_rollover() and wait_idle() are thread-safe and
// never wait for a rollover's file operations while holding a lock the
// logging threads take. The constructor throws std::system_error when the
// thread cannot start.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace nolt {
namespace sinks {

class rotation_worker {
 public:
  // `turn` runs on the worker; its argument tells whether a rollover was
  // asked for, its result how long to wait at most before the next turn.
  explicit rotation_worker(std::function<std::chrono::milliseconds(bool)> turn);
  // Lets a turn under way finish, then joins. At process exit on Windows
  // (platform::other_threads_ended()) the thread is gone and may have held
  // the mutex: the destructor then touches neither and detaches.
  ~rotation_worker();
  rotation_worker(const rotation_worker&) = delete;
  rotation_worker& operator=(const rotation_worker&) = delete;

  void request_rollover();
  // Blocks until no rollover is asked for or running, at most `limit`.
  void wait_idle(std::chrono::milliseconds limit);

 private:
  void run();

  std::function<std::chrono::milliseconds(bool)> turn;
  std::mutex mutex;  // guards the flags; never held during a turn
  std::condition_variable wake;
  std::condition_variable idle;
  bool stopping = false;
  bool asked = false;
  bool running = false;
  std::thread thread;
};

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_ROTATION_WORKER_H_
