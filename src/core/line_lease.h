#ifndef NOLT_CORE_LINE_LEASE_H_
#define NOLT_CORE_LINE_LEASE_H_

// The calling thread's reusable line buffer for one slot, leased for the
// length of one call. The logger's dispatch copy, CLog's line and the file
// sink's line end each lease their own slot, so a steady stream of lines
// allocates nothing once the buffers have grown.
//
// When the slot is already leased on this thread (a sinker that logs again
// from write()), or the thread's buffers were released at thread exit (a
// line logged from a thread_local's or static object's destructor), the
// lease hands out a string of its own instead; text() is always usable.
// A buffer that one long line grew past kept_capacity is released when the
// lease ends, so it does not pin memory for the thread's lifetime.
//
// Thread safety: a lease belongs to the thread that made it. Never throws
// (only the caller's use of text() may allocate).

#include <string>

#include "platform/platform.h"

namespace nolt {
namespace core {

class line_lease {
 public:
  static constexpr std::string::size_type kept_capacity = 64 * 1024;

  explicit line_lease(platform::scratch_slot slot) noexcept
      : shared(platform::thread_scratch(slot)) {
    if (shared != nullptr && shared->busy) shared = nullptr;
    if (shared != nullptr) shared->busy = true;
  }

  ~line_lease() {
    if (shared == nullptr) return;
    shared->busy = false;
    if (shared->text.capacity() > kept_capacity) std::string().swap(shared->text);
  }

  line_lease(const line_lease&) = delete;
  line_lease& operator=(const line_lease&) = delete;

  // The buffer; its content is whatever the previous lease left.
  std::string& text() noexcept { return shared != nullptr ? shared->text : own; }

  // False when the lease had to fall back to a string of its own.
  bool reused() const noexcept { return shared != nullptr; }

 private:
  platform::scratch_buffer* shared;
  std::string own;
};

}  // namespace core
}  // namespace nolt

#endif  // NOLT_CORE_LINE_LEASE_H_
