#include <nolt/filesinker.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace nolt {
namespace {

std::string narrow(const wchar_t* text) {
  return text ? platform::wide_to_narrow(text, std::wcslen(text)) : std::string();
}

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw boost::filesystem::filesystem_error(
      what, boost::filesystem::path(path),
      boost::system::error_code(error, boost::system::generic_category()));
}

const char line_end[2] = {'\r', '\n'};

}  // namespace

const std::uintmax_t filesinker::rollover_size;
const int filesinker::backup_limit;
const int filesinker::stop_wait_ms;
const std::uintmax_t filesinker::size_check_bytes;
const int filesinker::size_check_ms;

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
  platform::close_file(file);
}

void filesinker::flush() {}

void filesinker::write(const std::string& line) {
  if (!opened) return;
  boost::lock_guard<boost::mutex> lock(write_mutex);
  if (file == platform::no_file) {
    int error;
    if (!open_file(error)) {
      report(error);
      return;
    }
  }
  // A line cut short by an earlier failure gets its line end first, so this
  // line starts on a line of its own.
  const std::size_t lead = torn ? sizeof line_end : 0;
  const platform::byte_range pieces[3] = {
      {line_end, lead}, {line.data(), line.size()}, {line_end, sizeof line_end}};
  std::size_t written = 0;
  int error = platform::append(file, pieces, 3, written);
  unchecked += written;
  if (error != 0) {
    torn = written != lead;
    report(error);
  } else {
    torn = false;
    failing = false;
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (known_size + unchecked > rollover_size || unchecked >= size_check_bytes ||
      now - checked_at >= std::chrono::milliseconds(size_check_ms)) {
    checked_at = now;
    check_size();
  }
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
  checked_at = std::chrono::steady_clock::now();
  return true;
}

void filesinker::check_size() {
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
  if (known_size > rollover_size) roll_over();
}

void filesinker::roll_over() {
  // The pass that shifts the previous FILE.0 must be done before a new one
  // replaces it. A FILE.0 that a failed pass left behind gets one more pass.
  wakeup.wait_idle();
  platform::file_status left;
  if (platform::status_of_path(backup_path, left) == 0) {
    wakeup.post();
    wakeup.wait_idle();
  }
  // FILE.0 appears only whole: the copy goes to a temporary name first, no
  // longer than FILE.0 so that it fits wherever FILE.0 does.
  const std::string temporary = file_path + ".~";
  int error = platform::copy_file(file_path, temporary);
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
  if (failing) return;
  failing = true;
  errno = error;
  std::perror(file_path.c_str());
}

}  // namespace nolt
