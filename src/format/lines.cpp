#include "nolt/lines.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "format/prefix.h"
#include "format/simple_format.h"
#include "format/text_convert.h"
#include "platform/platform.h"

namespace nolt {
namespace {

// The message buffers hold 1024 elements, the last always a terminator.
const std::size_t buffer_size = 1024;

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

}  // namespace

const wchar_t* widen_string_conversions(const wchar_t* format, wchar_t* small,
                                        std::size_t small_size, std::wstring& large) {
  const std::size_t length = std::wcslen(format);
  std::size_t extra = 0;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (format[i] == L'%' && format[i + 1] == L's') {
      ++extra;
      ++i;
    }
  }
  if (extra == 0) return format;
  wchar_t* out = small;
  if (length + extra + 1 > small_size) {
    large.assign(length + extra + 1, L'\0');
    out = &large[0];
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (format[i] == L'%' && i + 1 < length && format[i + 1] == L's') {
      out[n++] = L'%';
      out[n++] = L'l';
      out[n++] = L's';
      ++i;
    } else {
      out[n++] = format[i];
    }
  }
  out[n] = L'\0';
  return out;
}

std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        const char* format, ...) {
  char message[buffer_size];
  message[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    format_simple_or(message, buffer_size - 1, format, args, [&](va_list rest) {
      platform::format_narrow(message, buffer_size - 1, format, rest);
    });
    va_end(args);
  }
  return make_line(level, message, std::strlen(message));
}

std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        const wchar_t* format, ...) {
  wchar_t wide[buffer_size];
  wide[0] = L'\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // The counted formatter keeps one character less than its count.
    format_simple_or(wide, buffer_size - 2, format, args, [&](va_list rest) {
      wchar_t rewritten[buffer_size];
      std::wstring rewritten_large;
      platform::format_wide_counted(
          wide, buffer_size - 1,
          widen_string_conversions(format, rewritten, buffer_size, rewritten_large), rest);
    });
    va_end(args);
  }
  char message[buffer_size];
  wide_to_ansi(wide, message, buffer_size);
  return make_line(level, message, std::strlen(message));
}

std::string nolt_add_featureinfo(int level, const char* message) {
  if (message == nullptr) return make_line(level, "", 0);
  return make_line(level, message, std::strlen(message));
}

std::wstring nolt_add_featureinfo(int level, const wchar_t* message) {
  if (message == nullptr) return make_line(level, L"", 0);
  return make_line(level, message, std::wcslen(message));
}

}  // namespace nolt
