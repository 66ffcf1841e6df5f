/*
 * Counts the lines refused by leases and append marks, and reports each of the two causes once on
 * standard error. Both causes add to one counter, which nolt_refused_lines() reads, but each has
 * its own report flag, so one message does not silence the other.
 */
#include "core/line_lease.h"

#include <nolt/status.h>

namespace nolt {
namespace core {
namespace {

// Lock-free on every target, so they may be used in a signal handler.
std::atomic<std::uint64_t> refused_count{0};
std::atomic<bool> interrupted_reported{false};
std::atomic<bool> too_deep_reported{false};

// Trivially destructible, so it stays usable while the thread ends.
thread_local unsigned nesting = 0;

// The exchange returns false to a single caller, so threads that drop lines at the same moment
// still write one message.
void report_once(std::atomic<bool>& reported, const char* message, std::size_t length) {
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  platform::write_standard_error(message, length);
}

void drop_interrupted() noexcept {
  refused_count.fetch_add(1, std::memory_order_relaxed);
  static const char message[] =
      "nolt: a line logged while the same thread was inside a logging call (from a signal "
      "handler) is dropped; nolt_refused_lines() counts the later ones\n";
  report_once(interrupted_reported, message, sizeof message - 1);
}

}  // namespace

void append_mark::drop() noexcept { drop_interrupted(); }

// Counts up even when it returns false, so a too_deep lease must call leave_nested() as well. With
// max_nesting 8, the ninth nested lease tests 9 <= 8 and is refused.
bool line_lease::enter_nested() noexcept { return ++nesting <= max_nesting; }

void line_lease::leave_nested() noexcept { --nesting; }

void line_lease::drop() const noexcept {
  if (state == interrupted) {
    drop_interrupted();
  } else {
    refused_count.fetch_add(1, std::memory_order_relaxed);
    static const char message[] =
        "nolt: a line logged from a sinker's write() more than 8 dispatches deep on one thread "
        "(a sinker that logs into its own logger?) is dropped; nolt_refused_lines() counts the "
        "later ones\n";
    report_once(too_deep_reported, message, sizeof message - 1);
  }
}

}  // namespace core

std::uint64_t nolt_refused_lines() noexcept {
  return core::refused_count.load(std::memory_order_relaxed);
}

}  // namespace nolt
