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
#include "format/printf_format.h"
#include "format/text_convert.h"
#include "platform/platform.h"
#include "sinks/file_state.h"

namespace {

namespace fs = boost::filesystem;

// A message keeps 1023 characters.
const std::size_t message_limit = 1023;

// The prefix and the message are formatted into one stack buffer, each wide
// character narrowed as it is stored, with room for the line end after them,
// so the file sink writes the line from there and a steady stream of lines
// allocates nothing. The line is the same bytes as truncate_to_narrow of the
// wide nolt_add_featureinfo(level, message): the prefix is ASCII in both
// forms.
const std::size_t line_room = nolt::max_prefix_length + message_limit + 2;

// `no_line_feed` is set true when the formatter knows the line holds none.
std::size_t format_line(int level, char* text, const wchar_t* format, const nolt::printf_args& args,
                        bool& no_line_feed) {
  const std::size_t length = nolt::write_prefix(level, text);
  return length +
         nolt::format_message_narrowed(text + length, message_limit, format, args, &no_line_feed);
}

std::size_t format_line(int level, char* text, const wchar_t* format, va_list args,
                        bool& no_line_feed) {
  no_line_feed = false;
  const std::size_t length = nolt::write_prefix(level, text);
  return length + nolt::format_message_narrowed(text + length, message_limit, format, args);
}

}  // namespace

// Inline: the system call of a lone file sink is then made from the level
// method's own frame.
NOLT_ALWAYS_INLINE void CLog::deliver(int level, char* text, std::size_t length,
                                      bool no_line_feed) {
  // A lone file sink (the common case: no add_sinker) writes the line with
  // its line end from `text` as it is, or composes it where it must (a file
  // another process shares, one that ends inside a line, a line feed).
  if (sinkers.size() == 1) {
    if (nolt::sinks::file_state* file = nolt::filesinker::state_of(sinkers.front().get())) {
      text[length] = '\r';
      text[length + 1] = '\n';
      if (!(no_line_feed ? file->append_ended(text, length + 2)
                         : file->write_ended(text, length + 2)))
        file->write_composed(text, length);
      return;
    }
  }
  nolt::core::line_lease line(nolt::platform::clog_line_slot);
  if (line.refused()) return line.drop();
  line.text().assign(text, length);
  (*this)(level, line.text());
}

CLog::CLog(const std::wstring& name) : CLog(name, nolt::filesinker::options()) {}

CLog::CLog(const std::wstring& name, const nolt::filesinker::options& file_options) {
  priorityProperty.getter = boost::bind(&CLog::GetPriority, this);
  SetPriority(0);

  // Our own conversion: Boost's would go through the process locale.
  const std::size_t length = std::min(name.find(L'\0'), name.size());
  const fs::path path(nolt::platform::wide_to_narrow(name.data(), length));
  // status() throws only for failures other than absence.
  if (fs::is_directory(fs::status(path))) {
    add_sinker(new nolt::filesinker(path.generic_string(), nullptr, file_options));
  } else {
    add_sinker(new nolt::filesinker(path.parent_path().generic_string(),
                                    path.filename().generic_string().c_str(), file_options));
  }
}

CLog::~CLog() {}

void CLog::SetPriority(int level) { set_minlevel(level); }

int CLog::GetPriority() { return get_minlevel(); }

// The priority test comes first: below it nothing else runs.
#define NOLT_CLOG_LEVEL_METHODS(method, level)                                         \
  void CLog::method(const wchar_t* format, ...) {                                      \
    if (level < get_minlevel()) return;                                                \
    va_list args;                                                                      \
    va_start(args, format);                                                            \
    try {                                                                              \
      char text[line_room];                                                            \
      bool no_line_feed;                                                               \
      const std::size_t length = format_line(level, text, format, args, no_line_feed); \
      deliver(level, text, length, no_line_feed);                                      \
    } catch (...) {                                                                    \
      va_end(args);                                                                    \
      throw;                                                                           \
    }                                                                                  \
    va_end(args);                                                                      \
  }                                                                                    \
  void CLog::method(const std::wstring& text) {                                        \
    if (level < get_minlevel()) return;                                                \
    (*this)(level, nolt::truncate_to_narrow(text));                                    \
  }

NOLT_CLOG_LEVEL_METHODS(debug, 0)
NOLT_CLOG_LEVEL_METHODS(info, 1)
NOLT_CLOG_LEVEL_METHODS(warn, 2)
NOLT_CLOG_LEVEL_METHODS(alarm, 3)
NOLT_CLOG_LEVEL_METHODS(always, 4)

#undef NOLT_CLOG_LEVEL_METHODS

NOLT_HOT void CLog::log_printf(int level, const wchar_t* format, const nolt::printf_args& args) {
  char text[line_room];
  bool no_line_feed;
  const std::size_t length = format_line(level, text, format, args, no_line_feed);
  deliver(level, text, length, no_line_feed);
}
