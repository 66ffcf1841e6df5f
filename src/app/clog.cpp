#include <nolt/clog.h>

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <nolt/filesinker.h>

#include "core/line_lease.h"
#include "format/prefix.h"
#include "format/simple_format.h"
#include "format/text_convert.h"
#include "platform/platform.h"

namespace {

namespace fs = boost::filesystem;

std::wstring widen(const std::string& text) {
  return nolt::platform::narrow_to_wide(text.data(), text.size());
}

const std::size_t message_size = 1024;

// The narrow line of a printf-style call is built in the thread's leased
// buffer (at most the prefix and 1023 bytes), so a steady stream of lines
// allocates nothing.
// The line is the same bytes as truncate_to_narrow of the wide
// nolt_add_featureinfo(level, message): the prefix is ASCII in both forms.
void format_and_dispatch(nolt::logger& log, int level, const wchar_t* format, va_list args,
                         std::string& line) {
  wchar_t message[message_size];
  message[0] = L'\0';
  if (format != nullptr) {
    nolt::format_simple_or(message, message_size - 1, format, args, [&](va_list rest) {
      wchar_t rewritten[message_size];
      std::wstring rewritten_large;
      nolt::platform::format_wide_truncated(
          message, message_size - 1,
          nolt::widen_string_conversions(format, rewritten, message_size, rewritten_large), rest);
    });
  }
  char prefix[nolt::max_prefix_length];
  const std::size_t prefix_length = nolt::write_prefix(level, prefix);
  const std::size_t message_length = std::wcslen(message);
  line.assign(prefix, prefix_length);
  line.resize(prefix_length + message_length);
  char* out = &line[prefix_length];
  for (std::size_t i = 0; i < message_length; ++i) {
    out[i] = static_cast<char>(static_cast<unsigned char>(message[i] & 0xFF));
  }
  log(level, line);
}

void log_formatted(nolt::logger& log, int level, const wchar_t* format, va_list args) {
  nolt::core::line_lease line(nolt::platform::clog_line_slot);
  if (line.refused()) return line.drop();
  format_and_dispatch(log, level, format, args, line.text());
}

}  // namespace

CLog::CLog(const std::wstring& name) {
  priorityProperty.getter = boost::bind(&CLog::GetPriority, this);
  SetPriority(0);

  // Our own conversion: Boost's would go through the process locale.
  const std::size_t length = std::min(name.find(L'\0'), name.size());
  const fs::path path(nolt::platform::wide_to_narrow(name.data(), length));
  // status() throws only for failures other than absence.
  if (fs::is_directory(fs::status(path))) {
    add_sinker(new nolt::filesinker(widen(path.generic_string()).c_str(), nullptr));
  } else {
    add_sinker(new nolt::filesinker(widen(path.parent_path().generic_string()).c_str(),
                                    widen(path.filename().generic_string()).c_str()));
  }
}

CLog::~CLog() {}

void CLog::SetPriority(int level) { set_minlevel(level); }

int CLog::GetPriority() { return get_minlevel(); }

// The priority test comes first: below it nothing else runs.
#define NOLT_CLOG_LEVEL_METHODS(method, level)      \
  void CLog::method(const wchar_t* format, ...) {   \
    if (level < get_minlevel()) return;             \
    va_list args;                                   \
    va_start(args, format);                         \
    try {                                           \
      log_formatted(*this, level, format, args);    \
    } catch (...) {                                 \
      va_end(args);                                 \
      throw;                                        \
    }                                               \
    va_end(args);                                   \
  }                                                 \
  void CLog::method(const std::wstring& text) {     \
    if (level < get_minlevel()) return;             \
    (*this)(level, nolt::truncate_to_narrow(text)); \
  }

NOLT_CLOG_LEVEL_METHODS(debug, 0)
NOLT_CLOG_LEVEL_METHODS(info, 1)
NOLT_CLOG_LEVEL_METHODS(warn, 2)
NOLT_CLOG_LEVEL_METHODS(alarm, 3)
NOLT_CLOG_LEVEL_METHODS(always, 4)

#undef NOLT_CLOG_LEVEL_METHODS
