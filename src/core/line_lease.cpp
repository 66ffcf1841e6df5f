#include "core/line_lease.h"

namespace nolt {
namespace core {
namespace {

// Lock-free on every target, so it may be used in a signal handler.
std::atomic<std::uint64_t> interrupted_count{0};

}  // namespace

void drop_interrupted_line() noexcept {
  if (interrupted_count.fetch_add(1, std::memory_order_relaxed) != 0) return;
  static const char message[] =
      "nolt: a line logged while the same thread was inside a logging call (from a signal "
      "handler) is dropped; later ones are dropped without a message\n";
  platform::write_standard_error(message, sizeof message - 1);
}

std::uint64_t interrupted_lines() noexcept {
  return interrupted_count.load(std::memory_order_relaxed);
}

}  // namespace core
}  // namespace nolt
