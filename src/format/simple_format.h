#ifndef NOLT_FORMAT_SIMPLE_FORMAT_H_
#define NOLT_FORMAT_SIMPLE_FORMAT_H_

// The library's own formatter for the printf-style formats most log lines
// use: text, "%%", the integer conversions and a plain "%s". It gives the
// same characters as the C runtime's formatter (glibc's and the Windows
// runtime's agree on everything it accepts) for a fraction of the work, and
// declines every other format, which then goes to the runtime. Internal;
// thread-safe; never throws and never allocates.

#include <cstdarg>
#include <cstddef>

namespace nolt {

// Formats `format` into `buffer`, keeping at most the first `limit`
// characters of the output and a terminator (`buffer` holds limit + 1), and
// returns true, when every conversion in `format` is one of:
//   "%%";
//   "%d" "%i" "%u" "%o" "%x" "%X" with any of the flags "-+ #0", a decimal
//     width and precision (no "*") and no length modifier, "h", "l" or "ll",
//     except "0" with a precision and "%#.0o" of 0, where glibc and the
//     Windows runtime differ;
//   "%s" with nothing between "%" and "s": a string of the format's own
//     character type, not null.
// A wide format is formatted as the runtime formats it once every "%s" is
// rewritten to "%ls" (widen_string_conversions): "%%s" gives "%ls".
// Returns false for any other format, with `buffer` unspecified and `args`
// partly used: the caller formats the text again from its own copy of the
// arguments. A format with a "%n" conversion is always declined.
bool format_simple(char* buffer, std::size_t limit, const char* format, va_list args);
bool format_simple(wchar_t* buffer, std::size_t limit, const wchar_t* format, va_list args);

// Formats with format_simple where it accepts `format`, otherwise calls
// `fallback(args)`, which formats into the same buffer from the caller's
// untouched arguments.
template <typename Char, typename Fallback>
void format_simple_or(Char* buffer, std::size_t limit, const Char* format, va_list args,
                      Fallback&& fallback) {
  va_list attempt;
  va_copy(attempt, args);
  const bool done = format_simple(buffer, limit, format, attempt);
  va_end(attempt);
  if (!done) fallback(args);
}

}  // namespace nolt

#endif  // NOLT_FORMAT_SIMPLE_FORMAT_H_
