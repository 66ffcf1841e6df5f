#ifndef NOLT_TESTS_SUPPORT_HOOKS_H_
#define NOLT_TESTS_SUPPORT_HOOKS_H_

#include "sinks/fault_hooks.h"

namespace nolt_test {

// The file sink's fault hooks for one test, all reset to off when it ends.
class hook_guard {
 public:
  hook_guard() { reset(); }
  ~hook_guard() { reset(); }
  hook_guard(const hook_guard&) = delete;
  hook_guard& operator=(const hook_guard&) = delete;
  nolt::sinks::fault_hooks* operator->() const { return &nolt::sinks::hooks(); }

 private:
  static void reset() {
    nolt::sinks::fault_hooks& h = nolt::sinks::hooks();
    h.delay_ms = 0;
    h.exit_after = -1;
    h.fail_at = -1;
    h.fail_error = 0;
    h.rollovers_tried = 0;
    h.retry_ms = 1000;
    h.longest_backoff_ms = 60000;
  }
};

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_HOOKS_H_
