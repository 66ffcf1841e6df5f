/*
 * Turns a directory and a file name, wide or narrow, into one absolute path and binds the sinker
 * to the shared state of that file. Constructors go through attach(), which sets `state` or
 * throws, so write(), flush() and status() can use it without a check. Sinkers that name the same
 * file share one state, and with it the lock, the rollover and the counts.
 */
#include <nolt/filesinker.h>

#include <cerrno>
#include <cwchar>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "platform/file_io.h"
#include "platform/platform.h"
#include "sinks/file_state.h"

namespace nolt {
namespace {

// Null gives an empty string, so a null `dir` leaves the name alone to be made absolute.
std::string narrow(const wchar_t* text) {
  return text ? platform::wide_to_narrow(text, std::wcslen(text)) : std::string();
}

// The absolute path of `name` (null: "LOG") in `dir`. Narrow text joins
// into a narrow path, which Boost keeps as it is on POSIX: no locale takes
// part.
std::string file_path(const std::string& dir, const std::string& name) {
  boost::filesystem::path joined(dir);
  joined /= name;
  return platform::absolute_path(joined.generic_string());
}

}  // namespace

// The values stand in the class; before C++17 these definitions are still needed where a constant
// is bound to a reference, as std::min does.
const std::uintmax_t filesinker::rollover_size;
const int filesinker::backup_limit;
const std::uintmax_t filesinker::size_check_bytes;

filesinker::filesinker(const wchar_t* dir, const wchar_t* name) {
  attach(file_path(narrow(dir), name ? narrow(name) : std::string("LOG")), options());
}

filesinker::filesinker(const wchar_t* dir, const wchar_t* name, const options& settings) {
  attach(file_path(narrow(dir), name ? narrow(name) : std::string("LOG")), settings);
}

filesinker::filesinker(const std::string& dir, const char* name) {
  attach(file_path(dir, name ? name : "LOG"), options());
}

filesinker::filesinker(const std::string& dir, const char* name, const options& settings) {
  attach(file_path(dir, name ? name : "LOG"), settings);
}

void filesinker::attach(const std::string& path, const options& settings) {
  platform::file_status status;
  const int error = platform::status_of_path(path, status);
  // A missing file or directory passes here, while an error such as EACCES throws before any state
  // is made.
  if (error != 0 && error != ENOENT && error != ENOTDIR)
    throw boost::filesystem::filesystem_error(
        "nolt::filesinker: cannot examine the log file", boost::filesystem::path(path),
        boost::system::error_code(error, boost::system::generic_category()));
  state = sinks::file_state::attach(path, {settings.rollover_size, settings.backup_limit});
}

// Gives up this sinker's share of the state without calling settle().
filesinker::~filesinker() {}

void filesinker::write(const std::string& line) { state->write(line); }

void filesinker::flush() { state->settle(); }

sink_status filesinker::status() const { return state->status(); }

}  // namespace nolt
