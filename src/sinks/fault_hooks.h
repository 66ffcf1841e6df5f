#ifndef NOLT_SINKS_FAULT_HOOKS_H_
#define NOLT_SINKS_FAULT_HOOKS_H_

// Fault injection for the file sink's tests: delays, failures and a
// process exit at chosen steps of the rollover, and a shorter retry
// interval. Internal; every hook is off unless a test sets it.
//
// Thread safety: set the hooks before the sink they are meant for is made;
// the sink reads them from its worker.

#include <atomic>

namespace nolt {
namespace sinks {

// The steps of a rollover, in order.
enum class rollover_step {
  diverted,      // appends go to the side file
  copied,        // the staged copy holds the file
  renamed,       // the staged copy is FILE.0
  truncated,     // the file is empty
  merged,        // the side file's lines are back in the file
  side_removed,  // the side file is gone
  shifted,       // the backups moved up one number
  // At a restart: an interrupted rollover's side file is back in the file,
  // and the side file not yet removed.
  side_recovered,
};

struct fault_hooks {
  // Sleep before the copy and before the truncation, in milliseconds.
  std::atomic<int> delay_ms{0};
  // End the process at once (std::_Exit(exit_code)) after this step; -1:
  // never.
  std::atomic<int> exit_after{-1};
  // Make this step fail with `fail_error`; -1: never.
  std::atomic<int> fail_at{-1};
  std::atomic<int> fail_error{0};
  // Rollovers begun, counted for the backoff tests.
  std::atomic<int> rollovers_tried{0};
  // The retry interval of unwritable files and of failed rollovers, and
  // the longest that the doubling interval of a rollover's retries grows to.
  std::atomic<int> retry_ms{1000};
  std::atomic<int> longest_backoff_ms{60000};

  static const int exit_code = 77;
};

fault_hooks& hooks();

// Called by the rollover after each step: ends the process when asked.
void reached(rollover_step step);
// The injected error of `step`, 0 for none.
int injected_failure(rollover_step step);
void injected_delay();

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_FAULT_HOOKS_H_
