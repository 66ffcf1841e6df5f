#ifndef NOLT_CORE_LINE_LEASE_H_
#define NOLT_CORE_LINE_LEASE_H_

// The calling thread's reusable line buffer for one slot, leased for the
// length of one call. The logger's dispatch copy, CLog's line on its way to
// the dispatch and the file sink's composed line each lease their own slot,
// so a steady stream of lines allocates nothing once the buffers have grown.
// (The common lines need none: CLog's line goes from its stack buffer to a
// lone file sink, and a line without line feeds from a stack copy.)
//
// A slot already leased on this thread means the call re-entered the
// library:
//  - from a sinker that logs again from write(), while the logger hands a
//    line over (see handing_over): the lease hands out a string of its own,
//    text() is usable and the line goes on, up to max_nesting dispatches
//    deep on the thread; a deeper one (a sinker that logs into its own
//    logger for every line) is refused;
//  - anywhere else, which only a signal handler can do (it interrupted the
//    library's own code on this thread): the lease is refused. The file
//    sink's append, which calls out to nothing, marks its thread with an
//    append_mark (below) for the same purpose.
// A refused lease touches nothing the interrupted call uses and allocates
// nothing: the caller drops its line at once with drop(), which counts and
// reports it.
// When the thread's buffers were released at thread exit (a line logged from
// a thread_local's or static object's destructor) the lease also hands out a
// string of its own. A buffer that one long line grew past kept_capacity is
// released when the lease ends, so it does not pin memory for the thread's
// lifetime.
//
// Thread safety: a lease belongs to the thread that made it. Never throws
// (only the caller's use of text() may allocate).

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace nolt {
namespace core {

class line_lease {
 public:
  static constexpr std::string::size_type kept_capacity = 64 * 1024;
  static constexpr unsigned max_nesting = 8;

  explicit line_lease(platform::scratch_slot slot) noexcept
      : shared(platform::thread_scratch(slot)) {
    if (shared == nullptr) return;
    if (shared->busy) {
      shared = nullptr;
      if (slot == platform::joined_line_slot || !inside_sinker()) {
        state = interrupted;
      } else if (slot == platform::dispatch_copy_slot) {
        state = enter_nested() ? nested : too_deep;
      }
      return;
    }
    shared->busy = true;
    // A signal handler on this thread sees the slot taken before any change
    // to its text; the fences cost no instruction.
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }

  ~line_lease() {
    if (shared == nullptr) {
      if (state == nested || state == too_deep) leave_nested();
      return;
    }
    if (shared->text.capacity() > kept_capacity) std::string().swap(shared->text);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    shared->busy = false;
  }

  line_lease(const line_lease&) = delete;
  line_lease& operator=(const line_lease&) = delete;

  // The buffer; its content is whatever the previous lease left.
  std::string& text() noexcept { return shared != nullptr ? shared->text : own; }

  // False when the lease had to fall back to a string of its own.
  bool reused() const noexcept { return shared != nullptr; }

  // True when the caller must drop its line (see above).
  bool refused() const noexcept { return state >= interrupted; }

  // Counts the refused line and reports the first of each cause on standard
  // error. Async-signal-safe: lock-free atomics and write(2).
  void drop() const noexcept;

  // Marks the lease's line as handed to the sinkers while it lives, so that
  // a sinker that logs again on this thread goes on. Only the logger's
  // dispatch lease is marked.
  class handing_over {
   public:
    explicit handing_over(line_lease& lease) noexcept : shared(lease.shared) {
      if (shared != nullptr) shared->handing_over = true;
    }
    ~handing_over() {
      if (shared != nullptr) shared->handing_over = false;
    }
    handing_over(const handing_over&) = delete;
    handing_over& operator=(const handing_over&) = delete;

   private:
    platform::scratch_buffer* shared;
  };

 private:
  // What the lease found; the last two refuse it.
  enum lease_state : unsigned char { fresh, nested, interrupted, too_deep };

  static bool inside_sinker() noexcept {
    const platform::scratch_buffer* dispatch =
        platform::thread_scratch(platform::dispatch_copy_slot);
    return dispatch != nullptr && dispatch->busy && dispatch->handing_over;
  }
  // Counts one more nested dispatch on this thread; false past max_nesting.
  static bool enter_nested() noexcept;
  static void leave_nested() noexcept;

  platform::scratch_buffer* shared;
  lease_state state = fresh;
  std::string own;
};

// The mark of a thread inside the file sink's append, which calls out to
// nothing: a second mark on the same thread means that a signal handler
// interrupted the append, and is refused. The same guard as a lease of the
// file sink's slot, where no buffer is needed: one thread-local flag.
class append_mark {
 public:
  append_mark() noexcept : refused_(marked) {
    if (refused_) return;
    marked = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~append_mark() {
    if (refused_) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    marked = false;
  }
  append_mark(const append_mark&) = delete;
  append_mark& operator=(const append_mark&) = delete;

  bool refused() const noexcept { return refused_; }
  // As line_lease::drop() of an interrupted lease.
  static void drop() noexcept;

 private:
  // Trivially destructible and constant-initialised, so it is usable while
  // the thread ends and costs no initialisation check.
  static inline thread_local bool marked = false;
  const bool refused_;
};

}  // namespace core
}  // namespace nolt

#endif  // NOLT_CORE_LINE_LEASE_H_
