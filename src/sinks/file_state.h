#ifndef NOLT_SINKS_FILE_STATE_H_
#define NOLT_SINKS_FILE_STATE_H_

// The state of one log file, shared by every filesinker of the process that
// names it: the open file, its size count, the rollover and its worker, the
// faults and the status. attach() finds the state of a file already in use
// (by path, or by device and inode for another spelling) or makes one.
//
// Appends: a writer holds `gate` shared for its one write to the current
// target, the log file or, during a rollover, the side file. The worker
// takes `gate` exclusive only to switch the target (microseconds), so no
// writer waits for a copy or a truncation.
//
// Between processes (Linux, Windows): every process holds a shared lock on
// the presence range for as long as it has the file open. A process that
// finds no other presence is alone: it keeps a shared lock on the data range
// all the time and appends without locking. Otherwise each append takes a
// shared data lock (writers of the process one at a time, since the lock
// belongs to the open file they share), and a rollover takes the exclusive
// data lock and re-checks the size under it. A process that is alone
// checks every poll interval whether another has come, and then gives its
// standing lock up, which is what that process's first rollover waits for.
//
// Lock order: registry mutex, then `sharing`, then `gate`, then `control`,
// then `report_mutex`, then `merge_mutex`. The worker never holds `sharing`
// or `gate` while it copies or truncates.
//
// Errors: attach() throws std::invalid_argument for options out of range,
// std::system_error when the worker cannot start, std::bad_alloc. Nothing
// else throws; faults are reported once per cause on standard error,
// retried, and counted in status().

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>  // std::shared_lock
#include <string>

#include <nolt/status.h>

#include "core/line_lease.h"
#include "core/word_bytes.h"
#include "platform/file_io.h"
#include "platform/rw_lock.h"
#include "sinks/staged_copy.h"

namespace nolt {
namespace sinks {

class rotation_worker;

struct file_options {
  std::uintmax_t rollover_size;
  int backup_limit;
};

class file_state : public std::enable_shared_from_this<file_state> {
 public:
  // `path` is absolute.
  static std::shared_ptr<file_state> attach(const std::string& path, const file_options& options);

  ~file_state();
  file_state(const file_state&) = delete;
  file_state& operator=(const file_state&) = delete;

  // Inline (below): the common line, which needs nothing but its line end,
  // goes the short way from a copy on the stack; any other, write_composed().
  void write(const std::string& line);
  // A line that ends with CR LF and holds no other line feed, appended from
  // the caller's buffer as it is. Returns false, having done nothing, where
  // that does not apply (the file ends inside a line, another process
  // shares it, a child of fork() not reopened yet): write_composed() then
  // takes the line.
  bool write_ended(const char* data, std::size_t size);
  // write_ended() of a line known to hold no line feed before its end.
  bool append_ended(const char* data, std::size_t size);
  // write() of any line (`size` bytes at `data`, without a line end): the
  // line end added, a bare LF made CR LF, after a line end of its own where
  // the file ends inside a line.
  void write_composed(const char* data, std::size_t size);
  void settle();
  sink_status status() const;

  // The fork handlers (see core/fork_handlers.cpp): the prepare handler
  // takes every state's locks so that none is held by a thread the child
  // will not have; the child's handler frees them, forgets the parent's
  // worker and marks every state to reopen its file, so the child gets
  // open files (and locks) of its own.
  static void before_fork();
  static void after_fork_in_parent();
  static void after_fork_in_child();

 private:
  struct private_tag {};

 public:
  file_state(private_tag, const std::string& path, const file_options& options);

 private:
  using shared_gate = std::shared_lock<platform::rw_lock>;

  // Writing (file_state.cpp). `held` is `gate` taken shared; `sharing_held`
  // tells whether the caller holds `sharing` too.
  // What a writer waits for after its append, with no lock held.
  enum class then_wait { nothing, divert, merge };
  // Inline (below), so write() and write_ended() make the system call from
  // their own frame; what follows a line that the file takes is appended().
  then_wait append(const char* data, std::size_t size, bool lead, shared_gate& held,
                   bool sharing_held);
  // After `since` bytes were appended since the size was last read: the
  // back-pressure and the size check. Nothing is left to do (and this is
  // not called) while the file is below the rollover size and fewer than
  // size_check_bytes were appended.
  then_wait appended(std::uint64_t since, shared_gate& held, bool sharing_held);

  then_wait append_locked(const std::string& text, bool lead);
  void append_unwritable(const char* data, std::size_t size, shared_gate& held, bool sharing_held);
  void check_size(shared_gate& held, bool sharing_held);
  void reopen_in_child();
  // Back-pressure for a worker that falls behind the lines: waits until the
  // asked-for rollover diverts the appends (`diverting_now` false) or ends.
  void wait_for_rollover(then_wait what);
  void wake_writers();
  // Runs `change` with `gate` exclusive, then takes it shared again.
  template <typename Change>
  void exclusively(shared_gate& held, bool sharing_held, Change change);
  void ask_rollover();
  // With `sharing` and `gate` exclusive held: opens the file at the path,
  // takes the presence lock and chooses the sharing mode.
  int open_log();
  // Whether the first `size` bytes of `f` end with a line end (or are none).
  static bool ends_with_line_end(const platform::file& f, std::uint64_t size);
  void failed_write(int error, std::size_t written);
  void stopped_writing(int error, const char* what);
  void lost_line();
  void report(const std::string& file, const char* what, int error, bool rollover);

  // The worker (rollover.cpp).
  std::chrono::milliseconds turn(bool asked);
  void poll_sharing();
  void roll_over();
  bool take_exclusive();
  void release_exclusive();
  // With `sharing` held, before the data lock is made exclusive where a
  // conversion leaves it unlocked for a moment (Windows): a process that is
  // alone stops appending without locks, so no line of it can meet one of
  // a process that takes the lock in that moment. The poll makes it alone
  // again.
  void leave_alone_to_convert();
  // With `sharing` held: appends lock from now on, and those that began
  // without locks are done when it returns.
  void stop_appending_alone();
  int merge_side(hidden_file& side_file);
  void postpone(const std::string& file, const char* what, int error);
  void recover();
  // Puts an interrupted rollover's side file back into the file and removes
  // it; `offset` is where an earlier restart began to put it back, or
  // no_offset.
  void recover_side(const std::string& side_path, std::uint64_t offset);
  static constexpr std::uint64_t no_offset = ~std::uint64_t{0};
  void start_worker();

  static constexpr std::uint64_t size_check_bytes = 65536;

  // How far the file may pass its rollover size before writers wait for
  // the rollover, and the room a rollover needs for the lines written while
  // it runs: 1 MiB, or half the rollover size if that is less.
  std::uint64_t slack() const {
    return std::min<std::uint64_t>(1048576, options.rollover_size / 2);
  }

  const std::string path;
  const file_options options;

  // Held by lock-mode appends and by changes of the data lock or the mode.
  std::mutex sharing;
  // Shared by appends, exclusive for a switch of the target or a reopen.
  platform::rw_lock gate;
  // Guards `worker`.
  std::mutex control;
  // Guards the report fields and the status text.
  mutable std::mutex report_mutex;
  // With merged: writers that filled half a file during one rollover wait
  // here for it to end.
  std::mutex merge_mutex;
  std::condition_variable merge_done;
  std::atomic<bool> diverting{false};

  // Under `gate` (changed exclusive):
  platform::file log;   // the log file, opened for appending; closed when unopened
  platform::file side;  // the side file's append handle while diverted
  bool diverted = false;
  platform::file_status identity;

  std::atomic<bool> alone{true};    // no other process has the file open
  bool holds_exclusive = false;     // under `sharing`: this process holds the data lock
  std::atomic<bool> forked{false};  // a child of fork() that has not reopened yet

  std::atomic<std::uint64_t> known_size{0};  // the real size when last read
  std::atomic<std::uint64_t> unchecked{0};   // bytes appended since
  std::atomic<bool> rollover_asked{false};
  std::atomic<bool> torn{false};  // the file ends inside a line
  std::atomic<bool> checking{false};

  // Faults of opening and writing.
  std::atomic<bool> writing{true};
  std::atomic<std::int64_t> retry_at{0};  // steady ms before which no retry is made
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> dropped_total{0};
  // Under report_mutex:
  std::int64_t dropped_since = 0;  // wall-clock seconds of the first line dropped
  int last_error = 0;
  std::string last_reason;
  std::string write_cause;     // the last write fault reported
  std::string rollover_cause;  // the last rollover fault reported

  // The worker's own (touched by the worker only, or before it starts),
  // apart from rollover_retry_at, which a writer clears when writing works
  // again.
  std::atomic<std::int64_t> rollover_retry_at{0};
  int rollover_backoff_ms = 0;
  bool completing = false;  // the next pass finishes one a crash cut short

  std::unique_ptr<rotation_worker> worker;  // under `control`
};

NOLT_ALWAYS_INLINE file_state::then_wait file_state::append(const char* data, std::size_t size,
                                                            bool lead, shared_gate& held,
                                                            bool sharing_held) {
  if (!writing.load(std::memory_order_relaxed)) {
    append_unwritable(data, size, held, sharing_held);
    return then_wait::nothing;
  }
  const platform::file& target = diverted ? side : log;
  std::size_t written = 0;
  if (!target.write_at_once(data, size, written)) {
    std::size_t rest = 0;
    const int error = target.write(data + written, size - written, rest);
    if (error != 0) {
      failed_write(error, written + rest);
      return then_wait::nothing;
    }
  }
  if (lead) torn.store(false, std::memory_order_relaxed);
  const std::uint64_t since = unchecked.fetch_add(size, std::memory_order_relaxed) + size;
  if (!diverted && known_size.load(std::memory_order_relaxed) + since <= options.rollover_size &&
      since < size_check_bytes)
    return then_wait::nothing;
  return appended(since, held, sharing_held);
}

// Copies `size` bytes from `from` to `to` and tells whether they hold a line
// feed, eight bytes at a time: inline, for the short line, where calls of
// memchr and memcpy cost more than the work.
NOLT_ALWAYS_INLINE bool copy_finding_line_feed(char* to, const char* from, std::size_t size) {
  std::uint64_t found = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + i, 8);
    std::memcpy(to + i, &word, 8);
    found |= core::byte_matches(word, '\n');
  }
  if (i < size && size >= 8) {
    // The last eight bytes, which overlap bytes already done.
    i = size - 8;
    std::uint64_t word;
    std::memcpy(&word, from + i, 8);
    std::memcpy(to + i, &word, 8);
    found |= core::byte_matches(word, '\n');
    return found != 0;
  }
  for (; i < size; ++i) {
    to[i] = from[i];
    found |= from[i] == '\n';
  }
  return found != 0;
}

NOLT_ALWAYS_INLINE void file_state::write(const std::string& line) {
  const std::size_t size = line.size();
  char ended[2048];
  if (size <= sizeof ended - 2 && !copy_finding_line_feed(ended, line.data(), size)) {
    ended[size] = '\r';
    ended[size + 1] = '\n';
    if (append_ended(ended, size + 2)) return;
  }
  write_composed(line.data(), size);
}

inline bool file_state::write_ended(const char* data, std::size_t size) {
  return std::memchr(data, '\n', size - 1) == nullptr && append_ended(data, size);
}

NOLT_ALWAYS_INLINE bool file_state::append_ended(const char* data, std::size_t size) {
  if (forked.load(std::memory_order_relaxed) || torn.load(std::memory_order_relaxed) ||
      !alone.load(std::memory_order_acquire))
    return false;
  // A signal handler that interrupted this thread's own append.
  const core::append_mark mark;
  if (mark.refused()) {
    core::append_mark::drop();
    return true;
  }
  then_wait next;
  {
    shared_gate held(gate);
    if (!alone.load(std::memory_order_relaxed)) return false;
    next = append(data, size, false, held, false);
  }
  if (next != then_wait::nothing) wait_for_rollover(next);
  return true;
}

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_FILE_STATE_H_
