/*
 * Routes the fork() callbacks to the file sinks and the prefix cache, and registers them through
 * one std::call_once.
 */
#include "core/fork_handlers.h"

#include <mutex>

#include "format/prefix.h"
#include "platform/platform.h"
#include "sinks/file_state.h"

namespace nolt {
namespace core {
namespace {

void prepare() { sinks::file_state::before_fork(); }

void in_parent() { sinks::file_state::after_fork_in_parent(); }

void in_child() {
  forget_thread_prefix();
  sinks::file_state::after_fork_in_child();
}

}  // namespace

void install_fork_handlers() noexcept {
  static std::once_flag once;
  try {
    // A throw here leaves the flag unset, so a later call tries again.
    std::call_once(once, [] { platform::add_fork_handlers(prepare, in_parent, in_child); });
  } catch (...) {
  }
}

}  // namespace core
}  // namespace nolt
