#include "nolt/lines.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "format/prefix.h"
#include "format/printf_format.h"
#include "format/text_convert.h"
#include "platform/platform.h"

namespace nolt {
namespace {

// A narrow message keeps 1023 bytes, a wide one 1022 wide characters.
const std::size_t narrow_limit = 1023;
const std::size_t wide_limit = 1022;

// The prefix, then `length` characters of `message`, in one allocation.
template <typename Char>
std::basic_string<Char> make_line(int level, const Char* message, std::size_t length) {
  Char prefix[max_prefix_length];
  const std::size_t prefix_length = write_prefix(level, prefix);
  std::basic_string<Char> line;
  line.reserve(prefix_length + length);
  line.append(prefix, prefix_length);
  line.append(message, length);
  return line;
}

// The line of a wide message (`length` characters at `wide`, which has room
// for a terminator), converted to the narrow code page.
std::string narrow_line(int level, wchar_t* wide, std::size_t length) {
  wide[length] = L'\0';
  char message[narrow_limit + 1];
  wide_to_ansi(wide, message, sizeof message);
  return make_line(level, message, std::strlen(message));
}

// A narrow line is formatted into one buffer, prefix and message, and the
// string made from it in one step.
using narrow_line_buffer = char[max_prefix_length + narrow_limit];

}  // namespace

std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        const char* format, ...) {
  narrow_line_buffer text;
  std::size_t length = write_prefix(level, text);
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    length += format_message(text + length, narrow_limit, format, args);
    va_end(args);
  }
  return std::string(text, length);
}

std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        const wchar_t* format, ...) {
  wchar_t wide[wide_limit + 1];
  std::size_t length = 0;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    length = format_message(wide, wide_limit, format, args);
    va_end(args);
  }
  return narrow_line(level, wide, length);
}

namespace detail {

NOLT_HOT std::string format_line(int level, const char* format, const printf_args& args) {
  narrow_line_buffer text;
  const std::size_t length = write_prefix(level, text);
  return std::string(text, length + format_message(text + length, narrow_limit, format, args));
}

std::string format_line(int level, const wchar_t* format, const printf_args& args) {
  wchar_t wide[wide_limit + 1];
  return narrow_line(level, wide, format_message(wide, wide_limit, format, args));
}

}  // namespace detail

std::string nolt_add_featureinfo(int level, const char* message) {
  if (message == nullptr) return make_line(level, "", 0);
  return make_line(level, message, std::strlen(message));
}

std::wstring nolt_add_featureinfo(int level, const wchar_t* message) {
  if (message == nullptr) return make_line(level, L"", 0);
  return make_line(level, message, std::wcslen(message));
}

}  // namespace nolt
