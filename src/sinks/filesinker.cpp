#include <nolt/filesinker.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "core/line_lease.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace nolt {
namespace {

std::string narrow(const wchar_t* text) {
  return text ? platform::wide_to_narrow(text, std::wcslen(text)) : std::string();
}

// Whether the file's last byte, at `size` - 1, ends a line; a file that
// cannot be read counts as ending one.
bool ends_with_line_end(const std::string& path, std::uint64_t size) {
  int error = 0;
  platform::file_handle in = platform::open_read(path, error);
  if (in == platform::no_file) return true;
  char last = '\n';
  std::size_t got = 0;
  platform::read_at(in, size - 1, &last, 1, got);
  platform::close_file(in);
  return got != 1 || last == '\n';
}

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw boost::filesystem::filesystem_error(
      what, boost::filesystem::path(path),
      boost::system::error_code(error, boost::system::generic_category()));
}

const char line_end[2] = {'\r', '\n'};

// How far the file may grow past the rollover size while a rollover copies
// it; later appends wait for the rollover, so FILE.0 stays near the size.
const std::uintmax_t copy_slack = 1048576;

// The line and its line end are joined in the thread's leased buffer, so
// each append is one write of one buffer and allocates nothing in a steady
// stream of lines.

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const std::uintmax_t filesinker::rollover_size;
const int filesinker::backup_limit;
const int filesinker::stop_wait_ms;
const std::uintmax_t filesinker::size_check_bytes;
const int filesinker::size_check_ms;
const std::uintmax_t filesinker::stage_bytes;

filesinker::filesinker(const wchar_t* dir, const wchar_t* name) {
  // Narrow text joins into a narrow path, which Boost keeps as it is on
  // POSIX: no locale takes part.
  boost::filesystem::path joined(narrow(dir));
  joined /= name ? narrow(name) : std::string("LOG");
  file_path = joined.generic_string();
  backup_path = file_path + ".0";

  platform::file_status status;
  int error = platform::status_of_path(file_path, status);
  if (error != 0 && !is_absent(error))
    fail("nolt::filesinker: cannot examine the log file", file_path, error);

  opened = open_file(error);
  if (!opened) {
    errno = error;
    std::perror(file_path.c_str());
    return;
  }
  try {
    start_worker();
  } catch (...) {
    platform::close_file(file);
    throw;
  }
}

filesinker::~filesinker() {
  stop();
  // At process exit on Windows the system has ended the other threads, and
  // one may hold a lock of this sink or of the C runtime: the descriptors go
  // to the system as they are (every line is already written), and a staged
  // FILE.~ is replaced by the next rollover.
  if (platform::other_threads_ended()) return;
  boost::unique_lock<boost::mutex> hold(stage_mutex, boost::try_to_lock);
  if (hold.owns_lock()) drop_stage(true);
  platform::close_file(file);
}

void filesinker::flush() {}

void filesinker::write(const std::string& line) {
  if (!opened) return;
  bool written = false;
  enter_append();
  if (file != platform::no_file) {
    const std::uintmax_t since_check = append_line(line);
    written = true;
    leave_append();
    if (rolling.load(std::memory_order_relaxed) || !size_check_due(since_check)) return;
  } else {
    leave_append();
  }
  boost::unique_lock<boost::mutex> lock(write_mutex);
  struct exclusive_section {
    filesinker& sink;
    ~exclusive_section() { sink.end_exclusive(); }
  } section{*this};
  begin_exclusive();
  if (!written) {
    if (file == platform::no_file) {
      int error;
      if (!open_file(error)) {
        report(error);
        return;
      }
    }
    append_line(line);
  }
  // Another thread may have read the size since this line was counted, or
  // be rolling over.
  if (!rolling.load() && size_check_due(unchecked.load())) check_size(lock);
}

void filesinker::enter_append() {
  for (;;) {
    appending.fetch_add(1);
    if (!exclusive.load() && !(rolling.load(std::memory_order_relaxed) &&
                               known_size.load(std::memory_order_relaxed) + unchecked.load() >
                                   rollover_size + copy_slack))
      return;
    leave_append();
    // An exclusive section holds write_mutex until it ends, a rollover's
    // copy holds copy_mutex.
    if (exclusive.load()) {
      boost::lock_guard<boost::mutex> wait(write_mutex);
    } else {
      boost::lock_guard<boost::mutex> wait(copy_mutex);
    }
  }
}

void filesinker::leave_append() { appending.fetch_sub(1); }

void filesinker::begin_exclusive() {
  exclusive.store(true);
  // The appends in flight are each one system call.
  while (appending.load() != 0) boost::this_thread::yield();
}

void filesinker::end_exclusive() { exclusive.store(false); }

std::uintmax_t filesinker::append_line(const std::string& line) {
  // A line cut short by an earlier failure, or a file found ending inside a
  // line, gets a line end first, so this line starts on a line of its own.
  const std::size_t lead = torn.load(std::memory_order_relaxed) ? sizeof line_end : 0;
  core::line_lease lease(platform::joined_line_slot);
  std::string& joined = lease.text();
  joined.assign(line_end, lead);
  joined.append(line);
  joined.append(line_end, sizeof line_end);
  const platform::byte_range piece = {joined.data(), joined.size()};
  std::size_t written = 0;
  int error = platform::append(file, &piece, 1, written);
  const std::uintmax_t since_check = unchecked.fetch_add(written) + written;
  if (error != 0) {
    torn.store(written != lead);
    report(error);
  } else {
    if (lead != 0) torn.store(false);
    if (failing.load(std::memory_order_relaxed)) failing.store(false);
  }
  return since_check;
}

bool filesinker::size_check_due(std::uintmax_t since_check) const {
  if (known_size.load(std::memory_order_relaxed) + since_check > rollover_size ||
      since_check >= size_check_bytes)
    return true;
  return steady_ns() - checked_at.load(std::memory_order_relaxed) >=
         std::int64_t(size_check_ms) * 1000000;
}

bool filesinker::open_file(int& error) {
  file = platform::open_append(file_path, error);
  if (file == platform::no_file) return false;
  platform::file_status status{0, 0, 0};
  platform::status_of(file, status);
  file_device = status.device;
  file_inode = status.inode;
  known_size = status.size;
  unchecked = 0;
  checked_at = steady_ns();
  // A file that ends inside a line (an earlier process was killed while it
  // wrote) gets a line end before the first line, so that line is not glued
  // onto the torn one.
  if (status.size > 0 && !torn.load()) torn.store(!ends_with_line_end(file_path, status.size));
  return true;
}

void filesinker::check_size(boost::unique_lock<boost::mutex>& lock) {
  checked_at = steady_ns();
  platform::file_status status;
  int error = platform::status_of_path(file_path, status);
  if (error == 0 && status.device == file_device && status.inode == file_inode) {
    known_size = status.size;
    unchecked = 0;
  } else if (error == 0 || is_absent(error)) {
    // Another program deleted or renamed the file: start a new one at the
    // path.
    platform::close_file(file);
    if (!open_file(error)) {
      report(error);
      return;
    }
  } else {
    fail("nolt::filesinker: cannot read the log file's size", file_path, error);
  }
  if (known_size > rollover_size) {
    roll_over(lock);
  } else if (known_size + stage_bytes > rollover_size) {
    wakeup.request_stage();
  }
}

void filesinker::stage() {
  const std::uint64_t copied = top_up_stage();
  if (copied == 0) return;
  // The copied bytes are written out and evicted now, on the worker, so the
  // rollover's truncation does not wait on them with the appends shut out
  // (on ext4 it waited for their write-back: 20-30 ms in place of 5-7).
  // Through a descriptor of its own and without stage_mutex, which a
  // rollover that comes meanwhile takes at once.
  int error = 0;
  const platform::file_handle in = platform::open_read(file_path, error);
  if (in == platform::no_file) return;
  platform::settle_written(in, copied);
  platform::close_file(in);
}

std::uint64_t filesinker::top_up_stage() {
  boost::lock_guard<boost::mutex> hold(stage_mutex);
  int error = 0;
  if (stage_to == platform::no_file) {
    // A request that arrives after the rollover it was made for finds the
    // file small again.
    if (known_size.load() + stage_bytes <= rollover_size) return 0;
    stage_from = platform::open_read(file_path, error);
    if (stage_from == platform::no_file) return 0;
    platform::file_status status{0, 0, 0};
    stage_to = platform::open_replace(file_path + ".~", error);
    if (stage_to == platform::no_file || platform::status_of(stage_from, status) != 0) {
      drop_stage(true);
      return 0;
    }
    stage_device = status.device;
    stage_inode = status.inode;
    staged = 0;
  }
  platform::file_status status{0, 0, 0};
  // A file emptied or replaced by another program since the copy began
  // makes the copy worthless.
  if (platform::status_of(stage_from, status) != 0 || status.size < staged) {
    drop_stage(true);
    return 0;
  }
  error = platform::copy_bytes(stage_from, stage_to, status.size - staged);
  if (error != 0) {
    drop_stage(true);
    return 0;
  }
  staged = status.size;
  return staged;
}

void filesinker::drop_stage(bool remove) {
  if (stage_to == platform::no_file && stage_from == platform::no_file) return;
  platform::close_file(stage_from);
  platform::close_file(stage_to);
  stage_from = platform::no_file;
  stage_to = platform::no_file;
  if (remove) platform::remove_file(file_path + ".~");
}

void filesinker::roll_over(boost::unique_lock<boost::mutex>& lock) {
  // The pass that shifts the previous FILE.0 must be done before a new one
  // replaces it. A FILE.0 that a failed pass left behind gets one more pass.
  wakeup.wait_idle();
  platform::file_status left;
  if (platform::status_of_path(backup_path, left) == 0) {
    wakeup.post();
    wakeup.wait_idle();
  }
  // FILE.0 appears only whole: the copy goes to a temporary name first, no
  // longer than FILE.0 so that it fits wherever FILE.0 does. The worker has
  // usually staged most of it there already.
  const std::string temporary = file_path + ".~";
  const std::uint64_t device = file_device;
  const std::uint64_t inode = file_inode;
  const std::uint64_t bulk = known_size.load();
  // The bulk is copied while appends go on and no exclusive section runs
  // (`rolling` stops the size checks). The rest follows with the appends
  // shut out, so the copy ends exactly where the file is emptied.
  rolling = true;
  end_exclusive();
  lock.unlock();
  int error = 0;
  boost::unique_lock<boost::mutex> copying(copy_mutex);
  boost::unique_lock<boost::mutex> staging(stage_mutex);
  struct stage_closer {
    filesinker& sink;
    ~stage_closer() { sink.drop_stage(false); }
  } closer{*this};
  if (stage_to != platform::no_file &&
      (stage_device != device || stage_inode != inode || staged > bulk))
    drop_stage(true);
  if (stage_to == platform::no_file) {
    stage_from = platform::open_read(file_path, error);
    if (stage_from != platform::no_file) stage_to = platform::open_replace(temporary, error);
    staged = 0;
  }
  if (stage_to != platform::no_file)
    error = platform::copy_bytes(stage_from, stage_to, bulk - staged);
  lock.lock();
  begin_exclusive();
  rolling = false;
  copying.unlock();
  if (stage_to == platform::no_file)
    fail("nolt::filesinker: cannot copy the log file to its first backup", backup_path, error);
  if (error == 0) error = platform::copy_bytes(stage_from, stage_to, ~std::uint64_t(0));
  platform::close_file(stage_from);
  stage_from = platform::no_file;
  const int close_error = platform::close_written(stage_to);
  stage_to = platform::no_file;
  if (error == 0) error = close_error;
  if (error == 0) error = platform::rename_file(temporary, backup_path);
  if (error != 0) {
    platform::remove_file(temporary);
    fail("nolt::filesinker: cannot copy the log file to its first backup", backup_path, error);
  }
  error = platform::truncate_file(file);
  wakeup.post();
  if (error != 0) fail("nolt::filesinker: cannot empty the log file", file_path, error);
  platform::file_status status{0, 0, 0};
  platform::status_of(file, status);
  known_size = status.size;
  unchecked = 0;
}

void filesinker::report(int error) {
  if (failing.exchange(true)) return;
  errno = error;
  std::perror(file_path.c_str());
}

}  // namespace nolt
