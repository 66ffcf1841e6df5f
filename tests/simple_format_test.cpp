// The library's own formatter for integer and plain string formats, against
// the runtime's formatter through the platform layer (glibc here, the
// Windows runtime in the Windows build).

#include "format/simple_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include "format/text_convert.h"
#include "platform/platform.h"

namespace {

// Passes its variadic arguments on as the va_list that format_simple takes, and hands back its
// verdict: false means the formatter declined, and the tests then ignore the buffer.
template <typename Char>
bool simple(Char* buffer, std::size_t limit, const Char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool done = nolt::format_simple(buffer, limit, format, args);
  va_end(args);
  return done;
}

void runtime(char* buffer, std::size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  nolt::platform::format_narrow(buffer, limit, format, args);
  va_end(args);
}

// The runtime sees the format as the library hands it over: "%s" as "%ls".
void runtime(wchar_t* buffer, std::size_t limit, const wchar_t* format, ...) {
  wchar_t small[256];
  std::wstring large;
  // The result may point into small or large, so both have to stay alive until the formatting call
  // is done.
  const wchar_t* used = nolt::widen_string_conversions(format, small, 256, large);
  va_list args;
  // va_start has to name the last declared parameter, so it takes format although used is what
  // gets formatted.
  va_start(args, format);
  nolt::platform::format_wide_truncated(buffer, limit, used, args);
  va_end(args);
}

template <typename Char, typename... Args>
void expect_like_runtime(std::size_t limit, const Char* format, Args... args) {
  // The limit leaves out the terminator, hence one more element; with limit 0 there is still room
  // for it. The fill characters differ so that a position neither side wrote cannot compare equal.
  std::vector<Char> ours(limit + 1, Char('x'));
  std::vector<Char> theirs(limit + 1, Char('y'));
  // The pack is expanded once per call, so both formatters start from a fresh argument list. A
  // declined format ends this helper here, before any comparison.
  ASSERT_TRUE(simple(ours.data(), limit, format, args...));
  runtime(theirs.data(), limit, format, args...);
  EXPECT_EQ(std::basic_string<Char>(theirs.data()), std::basic_string<Char>(ours.data()));
}

// Each case in the narrow and the wide form.
#define EXPECT_LIKE_RUNTIME(limit, format, ...)                   \
  do {                                                            \
    SCOPED_TRACE(format);                                         \
    expect_like_runtime<char>(limit, format, __VA_ARGS__);        \
    expect_like_runtime<wchar_t>(limit, L"" format, __VA_ARGS__); \
  } while (false)

TEST(simple_format, IntegerConversionsMatchTheRuntime) {
  const std::size_t all = 1023;
  EXPECT_LIKE_RUNTIME(all, "disk %d%% full id=%d", 93, 4321);
  // INT_MIN has no positive counterpart in int, so a formatter that simply negates the value would
  // overflow.
  EXPECT_LIKE_RUNTIME(all, "%d %i %d", 0, INT_MIN, INT_MAX);
  EXPECT_LIKE_RUNTIME(all, "[%+d|% d|%+ d|%05d|%-5d|%+06d|%-+6d]", 7, 7, 7, -42, -42, 42, 42);
  // With precision 0 the value 0 has no digits: "%.0d" prints nothing and "%5.0d" five spaces.
  // "%8.3d" of -7 pads the digits to 007 first, then the field, giving four spaces and "-007".
  EXPECT_LIKE_RUNTIME(all, "[%.3d|%.0d|%5.0d|%8.3d|%-8.3d|%.0u]", 7, 0, 0, -7, -7, 0u);
  EXPECT_LIKE_RUNTIME(all, "[%u|%o|%x|%X|%+u|% x]", 4294967295u, 8u, 255u, 255u, 3u, 3u);
  // The octal "#" asks for a leading zero, not an extra one: 0 stays "0", 8 becomes "010", and
  // "%#.3o" of 8 is also "010" because the precision already supplied the zero.
  EXPECT_LIKE_RUNTIME(all, "[%#o|%#o|%#.0o|%#5o|%#05o|%#.3o]", 0u, 8u, 8u, 8u, 8u, 8u);
  EXPECT_LIKE_RUNTIME(all, "[%#x|%#x|%#.0x|%#08X|%-#8x|%#.4x]", 0u, 255u, 0u, 255u, 255u, 1u);
  // The values do not fit a 16-bit short and must be narrowed first: 70000 prints as 4464, 0x12345
  // as 2345 and -32769 as 32767.
  EXPECT_LIKE_RUNTIME(all, "[%hd|%hu|%hx|%hd]", 70000, 70000u, 0x12345u, -32769);
  EXPECT_LIKE_RUNTIME(all, "[%ld|%lu|%lx]", LONG_MIN, ULONG_MAX, 0xabcdefUL);
  EXPECT_LIKE_RUNTIME(all, "[%lld|%llu|%llX|%#llo|%+20lld]", LLONG_MIN, ULLONG_MAX, ULLONG_MAX,
                      ULLONG_MAX, 123LL);
  EXPECT_LIKE_RUNTIME(all, "[%300d]", 1);
}

TEST(simple_format, StringsPercentSignsAndCuts) {
  EXPECT_LIKE_RUNTIME(1023, "%%|%%%d|100%%", 5);
  expect_like_runtime<char>(1023, "<%s|%s>", "", "text");
  expect_like_runtime<wchar_t>(1023, L"<%s|%s>", L"", L"wide \u00e9\u4e2d");
  // The wide "%%s" prints what the runtime prints of its rewrite "%%ls".
  expect_like_runtime<wchar_t>(1023, L"%%s and %%%s", L"x");
  expect_like_runtime<char>(1023, "%%s", 0);
  // Cut inside text, padding, digits and a string argument.
  for (std::size_t limit : {0, 1, 5, 9, 12}) {
    SCOPED_TRACE(limit);
    // The full text is "abc-0012345|ff    |". Limit 5 keeps "abc-0", 9 keeps "abc-00123", and 12
    // ends just after the first bar.
    EXPECT_LIKE_RUNTIME(limit, "abc%08d|%-6x|", -12345, 255u);
    expect_like_runtime<char>(limit, "ab%sef", "cd-long-argument");
    expect_like_runtime<wchar_t>(limit, L"ab%sef", L"cd-long-argument");
  }
  // The padding alone exceeds the limit: the result is 1023 spaces and the 7 is never reached.
  EXPECT_LIKE_RUNTIME(1023, "%4000d", 7);
}

// Everything else goes to the runtime.
TEST(simple_format, DeclinesOtherConversions) {
  // Besides unsupported conversions this holds formats that break off after "%", a precision of
  // 501 and a width of 4097, and the "0" flag together with a precision. "%d%n" checks that a
  // supported start does not save the rest.
  const char* const declined[] = {"%f",  "%c",     "%p",     "%5s",   "%-s",    "%ls",   "%S",
                                  "%n",  "%d%n",   "%*d",    "%.*d",  "%1$d",   "%zd",   "%jd",
                                  "%td", "%hhd",   "%Lf",    "%I64d", "%'d",    "%",     "ab%",
                                  "%5%", "%.501d", "%4097d", "%lf",   "%08.3d", "%-0.1x"};
  for (const char* format : declined) {
    SCOPED_TRACE(format);
    char narrow[64];
    // The three ints do not match formats such as "%f", so the formatter has to decline without
    // reading an argument of the wrong type.
    EXPECT_FALSE(simple(narrow, 63, format, 1, 2, 3));
    const std::wstring wide(format, format + std::char_traits<char>::length(format));
    wchar_t out[64];
    EXPECT_FALSE(simple(out, 63, wide.c_str(), 1, 2, 3));
  }
  char narrow[8];
  // Here the argument's value decides, not the format: "%s" with real text is accepted above.
  EXPECT_FALSE(simple(narrow, 7, "%s", static_cast<const char*>(nullptr)));
  // The same format with 8 is accepted above; the value 0 is what makes it decline.
  EXPECT_FALSE(simple(narrow, 7, "%#.0o", 0u));
  wchar_t wide[8];
  EXPECT_FALSE(simple(wide, 7, L"%s", static_cast<const wchar_t*>(nullptr)));
}

}  // namespace
