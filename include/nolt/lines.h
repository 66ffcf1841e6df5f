#ifndef NOLT_LINES_H_
#define NOLT_LINES_H_

#include <string>

#include <nolt/export.h>
#include <nolt/printf_args.h>

namespace nolt {

// Builders of log lines. Every line has the layout
//
//   <tag><YYYY-MM-DD HH:MM:SS.mmm> <thread> <message>
//
// with a one-letter level tag (0 "D", 1 "I", 2 "W", 3 "E", 4 "A"; any other
// level "?"), the local time of the call with milliseconds cut, not rounded
// (a reading whose microsecond part is exactly zero gives the 19-character
// form without fraction), and the last four lowercase hex digits of the
// calling thread's identifier (fewer when the identifier is shorter): the
// kernel thread id that ps -L and debuggers show on Linux, the thread id on
// Windows. No line end. The functions only build text; they consult no
// threshold. Each allocates only the string it returns.
//
// Thread safety: all are thread-safe and take no lock.
// Errors: std::bad_alloc; std::runtime_error from the local-time conversion.
// A message longer than the buffers is cut silently. A "%n" conversion is
// never honoured: the message is then empty.
//
// The printf-style forms print what the C runtime prints (glibc's printf,
// the Windows runtime's), with these differences: a call with arguments
// goes through the inline templates below, which pass each argument with
// its type (printf_args.h), so an argument of another type than its
// conversion expects, a missing one or a null string never reads memory it
// should not: it prints the argument as what it is or a marker such as
// "%!d(char*=oops)" in place of that conversion. "I", "I32" and "I64" are
// read as length modifiers on every platform. Widths and precisions cost
// no more work than the characters that fit. The C-variadic forms read
// their arguments as the format says, as printf does, and are checked by
// the compiler (-Wformat) where it can.

// Where the compile-time check is on (printf_args.h), the typed forms below
// take every call and the C-variadic ones are not declared: the two
// overloads would be ambiguous. The library exports them all the same.
// Formats a printf-style narrow message, cut to 1023 bytes. The second and
// third arguments are never read. A null format gives an empty message.
#if !defined(NOLT_PRINTF_CHECKED)
NOLT_API std::string nolt_string(int level, const char* unused_file, int unused_line,
                                 NOLT_PRINTF_STRING const char* format, ...)
    NOLT_PRINTF_FUNCTION(4, 5);

// Formats a printf-style wide message, cut to 1022 wide characters, then
// converted to the narrow code page (UTF-8 on Linux, the ANSI code page on
// Windows) and cut to 1023 bytes, never inside a multi-byte character; a
// character the code page cannot represent becomes "?". A plain "%s" takes
// a wide string on every platform, as if every "%s" pair were "%ls" ("%%s"
// prints "%ls"); through this C-variadic form "%5s" takes what the
// platform's wide formatter reads (a narrow string on Linux). The second and
// third arguments are never read. A null format gives an empty message. No
// compiler checks a wide format: prefer the typed form.
NOLT_API std::string nolt_string(int level, const char* unused_file, int unused_line,
                                 const wchar_t* format, ...);
#endif

namespace detail {
// The typed forms' formatter: the prefix and the message of `format`.
NOLT_API std::string format_line(int level, const char* format, const printf_args& args);
NOLT_API std::string format_line(int level, const wchar_t* format, const printf_args& args);
}  // namespace detail

// The same calls with arguments, each passed with its type.
#if defined(NOLT_PRINTF_CHECKED)
template <typename... Args>
std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        printf_format<Args...> format, Args... args) {
  const printf_arg items[detail::printf_arg_slots(sizeof...(Args))] = {make_printf_arg(args)...};
  return detail::format_line(level, format.get(), printf_args{items, sizeof...(Args)});
}
template <typename... Args>
std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        wprintf_format<Args...> format, Args... args) {
  const printf_arg items[detail::printf_arg_slots(sizeof...(Args))] = {make_printf_arg(args)...};
  return detail::format_line(level, format.get(), printf_args{items, sizeof...(Args)});
}
#else
template <typename... Args>
std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        const char* format, Args... args) {
  const printf_arg items[detail::printf_arg_slots(sizeof...(Args))] = {make_printf_arg(args)...};
  return detail::format_line(level, format, printf_args{items, sizeof...(Args)});
}
template <typename... Args>
std::string nolt_string(int level, const char* /*unused_file*/, int /*unused_line*/,
                        const wchar_t* format, Args... args) {
  const printf_arg items[detail::printf_arg_slots(sizeof...(Args))] = {make_printf_arg(args)...};
  return detail::format_line(level, format, printf_args{items, sizeof...(Args)});
}
#endif

// Puts the prefix in front of a finished message, which is copied unchanged
// up to its first zero and has no length limit. A null message gives the
// prefix alone.
NOLT_API std::string nolt_add_featureinfo(int level, const char* message);
NOLT_API std::wstring nolt_add_featureinfo(int level, const wchar_t* message);

}  // namespace nolt

#endif  // NOLT_LINES_H_
