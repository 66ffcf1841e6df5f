// The rollover and the worker's periodic turn. A rollover, on the worker:
//
//   1. take the exclusive data lock and read the size again: another
//      process may just have rolled the file over;
//   2. make sure FILE.0 is free, and create the staged copy and the side
//      file;
//   3. divert: appends go to the side file (a moment with `gate` exclusive);
//   4. copy the file to the staged copy and rename that to FILE.0;
//   5. empty the file;
//   6. copy the side file back while appends go on, and divert them back
//      with `gate` exclusive for the last few KiB;
//   7. remove the side file and shift the backups.
//
// No logging thread waits for steps 4 and 5, the slow ones, and the file
// keeps every line in order for a reader that follows it. A step that fails
// before step 5 puts the side file's lines back after the file's and
// postpones the rollover; the file keeps growing until a retry succeeds.
//
// What a crash leaves is mended at the next start, under the exclusive
// lock: staged copies are removed; a FILE.0 that repeats the file means the
// crash came between steps 4 and 5, and the file is emptied; then the side
// file: a file that begins with the side file's content has it back already
// (drop the side file), a side file that begins with the file's content was
// being copied back (append the rest), and otherwise the crash came before
// step 5 and the side file's lines follow the file's (append them all).

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/platform.h"
#include "sinks/fault_hooks.h"
#include "sinks/file_state.h"
#include "sinks/rotation.h"

namespace nolt {
namespace sinks {
namespace {

const std::chrono::milliseconds poll_interval(100);
// What is left in the side file when appends are diverted back.
const std::uint64_t final_piece = 16384;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool present(const std::string& path) {
  platform::file_status status;
  return platform::status_of_path(path, status) == 0;
}

// Whether `size` bytes of `a` from `offset` on equal the first `size` bytes
// of `b`.
bool same_bytes(const platform::file& a, std::uint64_t offset, const platform::file& b,
                std::uint64_t size) {
  static const std::size_t chunk = 65536;
  std::string x(chunk, '\0');
  std::string y(chunk, '\0');
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
    std::size_t got_a = 0;
    std::size_t got_b = 0;
    if (a.read_at(offset + at, &x[0], want, got_a) != 0 || b.read_at(at, &y[0], want, got_b) != 0 ||
        got_a != want || got_b != want || x.compare(0, want, y, 0, want) != 0)
      return false;
    at += want;
  }
  return true;
}

// Whether `size` bytes of `a` from its start equal those of `b`.
bool same_start(const platform::file& a, const platform::file& b, std::uint64_t size) {
  return same_bytes(a, 0, b, size);
}

// The file at `path`, for reading, if it is the file `identity` describes.
platform::file reader_of(const std::string& path, const platform::file_status& identity,
                         int& error) {
  platform::file in = platform::file::open(path, platform::open_kind::read, error);
  platform::file_status status;
  if (error == 0 && (in.status(status) != 0 || status.device != identity.device ||
                     status.inode != identity.inode)) {
    error = ENOENT;  // another file stands at the path now
    in.close();
  }
  return in;
}

}  // namespace

std::chrono::milliseconds file_state::turn(bool asked) {
  poll_sharing();
  bool due = asked || rollover_asked.load();
  platform::file_status status;
  {
    shared_gate held(gate);
    if (log.is_open() && !forked.load() && log.status(status) == 0 &&
        status.size > options.rollover_size)
      due = true;
  }
  const std::int64_t now = steady_ms();
  const std::int64_t retry = rollover_retry_at.load();
  if (due && now >= retry) {
    roll_over();
    // Lines may have carried the file past the size again meanwhile.
    shared_gate held(gate);
    if (log.is_open() && log.status(status) == 0 && status.size > options.rollover_size &&
        rollover_retry_at.load() <= now)
      return std::chrono::milliseconds(0);
  } else if (due) {
    return std::min(poll_interval, std::chrono::milliseconds(retry - now));
  }
  return poll_interval;
}

void file_state::poll_sharing() {
  if (!platform::file::locks_supported()) return;
  std::lock_guard<std::mutex> sharing_held(sharing);
  if (!log.is_open() || forked.load() || holds_exclusive) return;
  bool others = true;
  const bool nobody = log.probe_presence(others) == 0 && !others;
  if (nobody == alone.load()) return;
  if (nobody) {
    // Alone again: a standing shared lock, and appends without locking.
    log.lock(platform::lock_range::data, platform::lock_kind::shared, true);
    alone = true;
    return;
  }
  // Another process came: appends lock for themselves from now on; once
  // those that began alone are done, the standing lock goes, which is what
  // the other process's rollover waits for.
  stop_appending_alone();
  log.lock(platform::lock_range::data, platform::lock_kind::unlock, false);
}

void file_state::stop_appending_alone() {
  alone = false;
  { std::unique_lock<platform::rw_lock> drain(gate); }
}

void file_state::leave_alone_to_convert() {
  if (!platform::file::converts_locks_in_place() && alone.load()) stop_appending_alone();
}

bool file_state::take_exclusive() {
  std::lock_guard<std::mutex> sharing_held(sharing);
  if (!log.is_open() || forked.load()) return false;
  if (platform::file::locks_supported()) {
    leave_alone_to_convert();
    const int error = log.lock(platform::lock_range::data, platform::lock_kind::exclusive, true);
    if (error != 0) {
      postpone(path, "cannot lock the file for a rollover", error);
      return false;
    }
  }
  holds_exclusive = true;
  rollover_asked = true;
  return true;
}

void file_state::release_exclusive() {
  std::lock_guard<std::mutex> sharing_held(sharing);
  if (platform::file::locks_supported() && log.is_open()) {
    log.lock(platform::lock_range::data,
             alone.load() ? platform::lock_kind::shared : platform::lock_kind::unlock, true);
  }
  holds_exclusive = false;
}

void file_state::postpone(const std::string& file, const char* what, int error) {
  report(file, what, error, true);
  rollover_backoff_ms = rollover_backoff_ms == 0
                            ? hooks().retry_ms.load()
                            : std::min(rollover_backoff_ms * 2, hooks().longest_backoff_ms.load());
  rollover_retry_at = steady_ms() + rollover_backoff_ms;
  rollover_asked = false;
  wake_writers();
}

void file_state::roll_over() {
  hooks().rollovers_tried.fetch_add(1);
  if (!take_exclusive()) return;
  struct exclusive_held {
    file_state& state;
    ~exclusive_held() { state.release_exclusive(); }
  } release{*this};

  // 1. Another process may have rolled the file over meanwhile.
  platform::file_status status;
  int error = log.status(status);
  if (error != 0 || status.size <= options.rollover_size) {
    known_size = status.size;
    unchecked = 0;
    rollover_asked = false;
    wake_writers();
    return;
  }
  // 2. FILE.0 is normally gone: every pass shifts it under this lock.
  const std::string first = backup_name(path, 0);
  if (present(first)) {
    error = shift_backups(path, options.backup_limit, completing);
    completing = false;
    if (present(first))
      return postpone(first, "cannot move the first backup", error ? error : EEXIST);
  }
  hidden_file copy;
  error = copy.create(path, hidden_file::staged_copy, status.permissions);
  if (error != 0) return postpone(path + ".~c", "cannot create the staged copy", error);
  hidden_file side_file;
  error = side_file.create(path, hidden_file::side_file, status.permissions);
  if (error != 0) return postpone(path + ".~s", "cannot create the side file", error);
  platform::file source = reader_of(path, identity, error);
  if (error != 0) return postpone(path, "cannot read the file", error);

  // 3. Divert. A line that a killed writer left without its end (in a file
  // already past its size when this sink opened it) is ended first, as the
  // next line would end it: the copy then holds whole lines only, and the
  // side file's first line needs no line end in front. No process appends
  // meanwhile: the data lock is exclusive, the gate too.
  std::uint64_t cut = 0;
  {
    std::unique_lock<platform::rw_lock> gate_held(gate);
    if (log.status(status) == 0 && !ends_with_line_end(log, status.size)) {
      std::size_t written = 0;
      log.write("\r\n", 2, written);
      if (log.status(status) == 0) torn = !ends_with_line_end(log, status.size);
    }
    if (log.status(status) == 0) cut = status.size;
    side = std::move(side_file.handle());
    diverted = true;
    diverting = true;
    unchecked = 0;  // counts the side file's bytes from here
  }
  wake_writers();
  reached(rollover_step::diverted);

  // 4. The copy, under its hidden name, then FILE.0.
  injected_delay();
  std::uint64_t copied = 0;
  error = injected_failure(rollover_step::copied);
  // A copy that cannot fit would fill the file system until it fails, and
  // the lines appended to the side file meanwhile would find no room: with
  // too little room for the copy and a rollover's lines, it fails at once.
  std::uint64_t room = 0;
  if (error == 0 && source.available_space(room) == 0 && room < cut + slack()) error = ENOSPC;
  if (error == 0) error = source.copy_to(copy.handle(), 0, cut, copied);
  if (error == 0 && copied != cut) error = EIO;
  const char* failed = "cannot copy the file to its first backup";
  std::string failed_file = copy.path();
  if (error == 0) {
    reached(rollover_step::copied);
    error = injected_failure(rollover_step::renamed);
    if (error == 0) error = copy.commit(first);
    failed = "cannot make the first backup";
    failed_file = first;
  }
  // 5. Empty the file; its content is in FILE.0.
  if (error == 0) {
    reached(rollover_step::renamed);
    injected_delay();
    error = injected_failure(rollover_step::truncated);
    if (error == 0) error = log.truncate();
    if (error != 0) platform::remove_file(first);
    failed = "cannot empty the file";
    failed_file = path;
  }
  if (error == 0) reached(rollover_step::truncated);
  copy.discard();  // a partial copy frees its space before the lines go back

  // 6. The side file's lines back into the file, after its content (if the
  // file was not emptied) or in its place.
  const int merge_error = merge_side(side_file);
  if (merge_error != 0) {
    report(side_file.path(), "cannot copy the lines written during a rollover back; they stay here",
           merge_error, true);
    side_file.keep();
  }
  reached(rollover_step::merged);
  side_file.discard();
  reached(rollover_step::side_removed);
  if (error != 0) return postpone(failed_file, failed, error);

  // 7. The backups move up.
  error = shift_backups(path, options.backup_limit, false);
  if (error != 0) report(first, "cannot shift the backups", error, true);
  reached(rollover_step::shifted);
  rollover_asked = false;
  wake_writers();
  rollover_backoff_ms = 0;
  std::lock_guard<std::mutex> hold(report_mutex);
  rollover_cause.clear();
}

int file_state::merge_side(hidden_file& side_file) {
  const platform::file& in = side_file.reader();
  std::uint64_t merged = 0;
  int error = 0;
  for (;;) {
    platform::file_status status;
    error = in.status(status);
    if (error != 0 || status.size - merged <= final_piece) break;
    std::uint64_t copied = 0;
    error = in.copy_to(log, merged, status.size - merged, copied);
    merged += copied;
    if (error != 0) break;
  }
  std::unique_lock<platform::rw_lock> gate_held(gate);
  std::uint64_t copied = 0;
  if (error == 0) error = in.copy_to(log, merged, ~std::uint64_t(0), copied);
  side.close();
  diverted = false;
  platform::file_status status;
  if (log.status(status) == 0) known_size = status.size;
  unchecked = 0;
  diverting = false;
  wake_writers();
  return error;
}

void file_state::recover() {
  const std::string first = backup_name(path, 0);
  if (hidden_file::leftovers(path).empty() && !present(first)) return;
  // Hidden files exist while their process holds the exclusive lock, so
  // under it every one found is a crash's.
  {
    std::lock_guard<std::mutex> sharing_held(sharing);
    if (platform::file::locks_supported()) {
      leave_alone_to_convert();
      log.lock(platform::lock_range::data, platform::lock_kind::exclusive, true);
    }
    holds_exclusive = true;
  }
  struct exclusive_held {
    file_state& state;
    ~exclusive_held() { state.release_exclusive(); }
  } release{*this};

  std::vector<std::string> sides;
  std::vector<std::string> appending;
  for (const std::string& left : hidden_file::leftovers(path)) {
    const char kind = hidden_file::kind_of(path, left);
    if (kind == hidden_file::side_file) {
      sides.push_back(left);
    } else if (kind == hidden_file::side_appending) {
      appending.push_back(left);
    } else {
      platform::remove_file(left);
    }
  }
  // A restart that was putting a side file back ended before it removed it.
  for (const std::string& side_path : appending)
    recover_side(side_path, hidden_file::appending_offset(side_path));
  platform::file_status status;
  if (present(first) && log.status(status) == 0 && status.size > 0) {
    // A crash between the copy and the emptying left the content twice:
    // FILE.0 keeps it.
    int error = 0;
    platform::file backup = platform::file::open(first, platform::open_kind::read, error);
    platform::file_status backup_status;
    if (error == 0 && backup.status(backup_status) == 0 && backup_status.size == status.size &&
        same_start(log, backup, status.size))
      log.truncate();
  }
  for (const std::string& side_path : sides) recover_side(side_path, no_offset);
  if (present(first)) shift_backups(path, options.backup_limit, true);
  if (log.status(status) == 0) {
    known_size = status.size;
    unchecked = 0;
    torn = !ends_with_line_end(log, status.size);
  }
}

void file_state::recover_side(const std::string& found, std::uint64_t offset) {
  std::string side_path = found;
  int error = 0;
  platform::file in = platform::file::open(side_path, platform::open_kind::read, error);
  platform::file_status side_status;
  platform::file_status log_status;
  if (error != 0 || in.status(side_status) != 0 || log.status(log_status) != 0) {
    report(side_path, "cannot read the side file of an interrupted rollover", error, true);
    return;
  }
  const std::uint64_t s = side_status.size;
  const std::uint64_t f = log_status.size;
  std::uint64_t from = 0;
  if (offset != no_offset) {
    // Put back from `offset` on by an earlier restart, as far as it got.
    if (f >= offset && f - offset <= s && same_bytes(log, offset, in, f - offset))
      from = f - offset;
  } else if (f >= s && same_start(log, in, s)) {
    from = s;  // back in the file already
  } else if (s >= f && same_start(log, in, f)) {
    from = f;  // was being copied back
  } else if (s > 0) {
    // The lines follow the file's content. The new name records where they
    // start, so a restart that ends in the middle of the copy is not taken
    // for one that never began.
    // (Closed for the rename: Windows renames no file open without delete
    // sharing.)
    in.close();
    const std::string renamed = hidden_file::appending_name(path, f);
    if (platform::rename_file(side_path, renamed) == 0) side_path = renamed;
    in = platform::file::open(side_path, platform::open_kind::read, error);
    if (error != 0) {
      report(side_path, "cannot read the side file of an interrupted rollover", error, true);
      return;
    }
  }
  std::uint64_t copied = 0;
  if (from < s) error = in.copy_to(log, from, s - from, copied);
  if (error != 0) {
    report(side_path, "cannot copy the side file of an interrupted rollover back", error, true);
    return;
  }
  reached(rollover_step::side_recovered);
  in.close();
  platform::remove_file(side_path);
}

}  // namespace sinks
}  // namespace nolt
