/*
 * Gives the rollover code points where a test can end the process, inject an error or add a delay,
 * all read from one shared set of atomics.
 */
#include "sinks/fault_hooks.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace nolt {
namespace sinks {

fault_hooks& hooks() {
  static fault_hooks* const all =
      new fault_hooks();  // never destroyed: workers may outlive statics
  return *all;
}

void reached(rollover_step step) {
  // _Exit runs no destructors or atexit handlers, much like a crash.
  if (hooks().exit_after.load() == static_cast<int>(step)) std::_Exit(fault_hooks::exit_code);
}

int injected_failure(rollover_step step) {
  return hooks().fail_at.load() == static_cast<int>(step) ? hooks().fail_error.load() : 0;
}

void injected_delay() {
  const int ms = hooks().delay_ms.load();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace sinks
}  // namespace nolt
