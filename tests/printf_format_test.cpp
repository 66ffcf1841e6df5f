// The library's printf-style formatter: typed and C-variadic calls against
// the runtime's formatter through the platform layer (glibc here, the
// Windows runtime in the Windows build), arguments that do not fit their
// conversions, and widths and precisions far beyond the output limit.

#include "format/printf_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/text_convert.h"
#include "platform/platform.h"
#include "support/wide_rewrite.h"

#ifndef _WIN32
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace {

template <typename Char, typename... Args>
std::basic_string<Char> typed(std::size_t limit, const Char* format, Args... args) {
  const nolt::printf_arg items[sizeof...(Args) + 1] = {nolt::make_printf_arg(args)...};
  std::vector<Char> out(limit + 1);
  const std::size_t n =
      nolt::format_message(out.data(), limit, format, nolt::printf_args{items, sizeof...(Args)});
  return std::basic_string<Char>(out.data(), n);
}

template <typename Char>
std::basic_string<Char> variadic(std::size_t limit, const Char* format, ...) {
  std::vector<Char> out(limit + 1);
  va_list args;
  va_start(args, format);
  const std::size_t n = nolt::format_message(out.data(), limit, format, args);
  va_end(args);
  return std::basic_string<Char>(out.data(), n);
}

std::string runtime(std::size_t limit, const char* format, ...) {
  std::vector<char> out(limit + 1);
  va_list args;
  va_start(args, format);
  nolt::platform::format_narrow(out.data(), limit, format, args);
  va_end(args);
  return out.data();
}

// The runtime sees a wide format as the wide forms always handed it over:
// "%s" as "%ls".
std::wstring runtime(std::size_t limit, const wchar_t* format, ...) {
  const std::wstring used = nolt_test::widen_string_conversions(format);
  std::vector<wchar_t> out(limit + 1);
  va_list args;
  va_start(args, format);
  nolt::platform::format_wide_truncated(out.data(), limit, used.c_str(), args);
  va_end(args);
  return out.data();
}

template <typename Char, typename... Args>
void expect_like_runtime(std::size_t limit, const Char* format, Args... args) {
  const std::basic_string<Char> expected = runtime(limit, format, args...);
  EXPECT_EQ(expected, typed(limit, format, args...));
  EXPECT_EQ(expected, variadic(limit, format, args...));
}

// Each case in the narrow and the wide form.
#define EXPECT_LIKE_RUNTIME(limit, format, ...)                   \
  do {                                                            \
    SCOPED_TRACE(format);                                         \
    expect_like_runtime<char>(limit, format, __VA_ARGS__);        \
    expect_like_runtime<wchar_t>(limit, L"" format, __VA_ARGS__); \
  } while (false)

const std::size_t all = 1023;

TEST(printf_format, IntegerConversionsMatchTheRuntime) {
  EXPECT_LIKE_RUNTIME(all, "disk %d%% full id=%d", 93, 4321);
  EXPECT_LIKE_RUNTIME(all, "%d %i %d %d %d", 0, INT_MIN, INT_MAX, 99, -100);
  EXPECT_LIKE_RUNTIME(all, "[%+d|% d|%+ d|%05d|%-5d|%+06d|%-+6d]", 7, 7, 7, -42, -42, 42, 42);
  EXPECT_LIKE_RUNTIME(all, "[%.3d|%.0d|%5.0d|%8.3d|%-8.3d|%.0u]", 7, 0, 0, -7, -7, 0u);
  EXPECT_LIKE_RUNTIME(all, "[%u|%o|%x|%X|%+u|% x]", 4294967295u, 8u, 255u, 255u, 3u, 3u);
  EXPECT_LIKE_RUNTIME(all, "[%#o|%#o|%#.0o|%#5o|%#05o|%#.3o]", 0u, 8u, 8u, 8u, 8u, 8u);
  EXPECT_LIKE_RUNTIME(all, "[%#x|%#x|%#.0x|%#08X|%-#8x|%#.4x]", 0u, 255u, 0u, 255u, 255u, 1u);
  EXPECT_LIKE_RUNTIME(all, "[%hd|%hu|%hx|%hd]", 70000, 70000u, 0x12345u, -32769);
  EXPECT_LIKE_RUNTIME(all, "[%ld|%lu|%lx]", LONG_MIN, ULONG_MAX, 0xabcdefUL);
  EXPECT_LIKE_RUNTIME(all, "[%lld|%llu|%llX|%#llo|%+20lld]", LLONG_MIN, ULLONG_MAX, ULLONG_MAX,
                      ULLONG_MAX, 123LL);
  EXPECT_LIKE_RUNTIME(all, "[%zu|%jd|%td]", std::size_t{12}, std::intmax_t{-3}, std::ptrdiff_t{5});
  // Where the runtimes differ from each other, each call prints its own.
  EXPECT_LIKE_RUNTIME(all, "[%05.2d|%#.0o|%hhd|%hhu]", 7, 0u, 300, 300u);
  EXPECT_LIKE_RUNTIME(all, "[%*d|%-*d|%.*d|%*.*d|%.*d]", 5, 3, 5, 3, 4, 3, -6, 2, 1, -1, 8);
  EXPECT_LIKE_RUNTIME(all, "[%300d]", 1);
}

TEST(printf_format, OtherConversionsMatchTheRuntime) {
  EXPECT_LIKE_RUNTIME(all, "[%f|%.2f|%10.3e|%-8g|%G|%+.0f|%#g]", 1.5, 2.345, 1e10, 0.0001, 1e-10,
                      2.5, 1.0);
  EXPECT_LIKE_RUNTIME(all, "[%e|%g|%08.3f|%.30f]", DBL_MAX, DBL_MIN, -3.25, 0.1);
  EXPECT_LIKE_RUNTIME(all, "[%p|%20p]", static_cast<const void*>(&all),
                      static_cast<const void*>(nullptr));
  EXPECT_LIKE_RUNTIME(all, "[%c|%5c|%-3c]", 'x', 'y', 'z');
}

TEST(printf_format, StringsPercentSignsAndCuts) {
  EXPECT_LIKE_RUNTIME(all, "%%|%%%d|100%%", 5);
  EXPECT_LIKE_RUNTIME(10, "%d%d%d", 12345, 67890, 11111);
  EXPECT_LIKE_RUNTIME(5, "%-10d|", 42);
  EXPECT_LIKE_RUNTIME(3, "%#x", 255u);
  EXPECT_LIKE_RUNTIME(0, "%d", 1);

  EXPECT_EQ("a text", typed(all, "a %s", "text"));
  EXPECT_EQ("[  abc|abc  |ab]", typed(all, "[%5s|%-5s|%.2s]", "abc", "abc", "abc"));
  EXPECT_EQ(L"a wide text", typed(all, L"a %s", L"wide text"));
  EXPECT_EQ(L"[  abc|ab]", typed(all, L"[%5ls|%.2ls]", L"abc", L"abc"));
  EXPECT_EQ("0123", typed(4, "%s", "0123456"));
  // The wide forms read "%s" as "%ls", and so "%%s" as "%%ls".
  EXPECT_EQ(L"%ls", typed(all, L"%%s"));
  EXPECT_EQ(L"%ls", variadic(all, L"%%s"));
  // A zero character ends the message.
  EXPECT_EQ("ab", typed(all, "ab%cde", 0));
  EXPECT_EQ("   ", typed(all, "%4c", 0));
}

// Narrow text runs, which the formatter may copy a word at a time: a "%", a
// line feed or the end at every place of a run, at every alignment of the
// format, with limits that cut before, at and after it. The text holds bytes
// next in value to those, with and without the high bit.
TEST(printf_format, TextRunsAtEveryPlaceAlignmentAndLimit) {
  const std::string filler = "a\x24\x26\x0b\x09\xa5\x8a\x01z";
  char storage[64];
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const char* mark : {"%d", "\n", ""}) {
        std::string format;
        for (std::size_t i = 0; i < length; ++i) format += filler[i % filler.size()];
        format.insert(at, mark);
        for (std::size_t offset = 0; offset < 8; ++offset) {
          char* const f = storage + offset;
          std::memcpy(f, format.c_str(), format.size() + 1);
          for (std::size_t limit : {std::size_t{0}, at, at + 1, length, all}) {
            SCOPED_TRACE(testing::Message() << length << " " << at << " " << offset << " " << limit
                                            << " " << (mark[0] == '\n'));
            EXPECT_EQ(runtime(limit, f, 7), typed(limit, f, 7));
          }
        }
      }
    }
  }
}

#ifndef _WIN32
// A format that ends on the last byte before an unreadable page is read
// without touching that page.
TEST(printf_format, TextEndingBeforeAnUnreadablePage) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const map =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, map);
  char* const guard = static_cast<char*>(map) + page;
  ASSERT_EQ(0, mprotect(guard, page, PROT_NONE));
  for (std::size_t length = 0; length <= 24; ++length) {
    char* const f = guard - length - 1;
    std::memset(f, 'y', length);
    f[length] = '\0';
    EXPECT_EQ(std::string(length, 'y'), typed(all, f));
    if (length >= 2) {
      f[length - 2] = '%';
      f[length - 1] = 'd';
      EXPECT_EQ(std::string(length - 2, 'y') + "7", typed(all, f, 7));
    }
  }
  munmap(map, 2 * page);
}
#endif

// Argument positions, typed and C-variadic, on every platform.
TEST(printf_format, ArgumentPositions) {
  EXPECT_EQ("seven 7|7", typed(all, "%2$s %1$d|%1$d", 7, "seven"));
  EXPECT_EQ("seven 7|7", variadic(all, "%2$s %1$d|%1$d", 7, "seven"));
  EXPECT_EQ("  5|1.50", variadic(all, "%1$*2$d|%3$.2f", 5, 3, 1.5));
  EXPECT_EQ(L"  5|wide", variadic(all, L"%1$*2$d|%3$ls", 5, 3, L"wide"));
  EXPECT_EQ(std::string(all, ' '), variadic(all, "%1$999999999d", 5));
}

TEST(printf_format, CountConversionIsNeverHonoured) {
  int target = 7;
  EXPECT_EQ("", typed(all, "a%nb", &target));
  EXPECT_EQ("", variadic(all, "a%nb", &target));
  EXPECT_EQ(L"", typed(all, L"a%d%nb", 1, &target));
  // Also past the point where the output is full.
  EXPECT_EQ("", typed(2, "abc%n", &target));
  EXPECT_EQ(7, target);
}

// Each wrong pairing of the common conversions and argument types prints the
// plain intent or a marker, and keeps the rest of the message.
TEST(printf_format, MismatchesPrintIntentOrMarker) {
  const char* null_text = nullptr;
  const std::string object = "obj";
  const std::wstring wide_object = L"wobj";
  struct opaque {
    int x;
  } thing{1};
  int value = 0;
  const void* address = &value;
  const std::string address_text = typed(all, "%p", address);

  struct narrow_case {
    std::string got;
    std::string expected;
  };
  const narrow_case narrow_cases[] = {
      {typed(all, "%s %d", 42, "oops"), "%!s(int=42) %!d(char*=oops)"},
      {typed(all, "[%s]", 5), "[%!s(int=5)]"},
      {typed(all, "[%d|%s]", 1), "[1|%!s(missing)]"},
      {typed(all, "[%s|%.3s|%5s]", null_text, null_text, nullptr), "[(null)|(nu|(null)]"},
      {typed(all, "[%s|%5s]", object, object), "[obj|  obj]"},
      {typed(all, "[%s|%ls]", L"wide", L"wide"), "[wide|wide]"},
      {typed(all, "[%s|%-5s|]", wide_object, wide_object), "[wobj|wobj |]"},
      {typed(all, "%d %u %x", 5000000000LL, -1, -1LL), "5000000000 4294967295 ffffffffffffffff"},
      {typed(all, "%ld %lld %hd", 3, 4, 70000), "3 4 4464"},
      {typed(all, "%d %c %d", true, 65L, 'A'), "1 A 65"},
      {typed(all, "[%d|%f]", 1.5, 2), "[%!d(double=1.5)|%!f(int=2)]"},
      {typed(all, "[%x]", address), "[%!x(void*=" + address_text + ")]"},
      {typed(all, "[%s]", address), "[%!s(void*=" + address_text + ")]"},
      {typed(all, "[%d]", thing), "[%!d(?)]"},
      {typed(all, "[%c]", "c"), "[%!c(char*=c)]"},
      {typed(all, "[%p]", 0), "[%!p(int=0)]"},
      {typed(all, "[%*d]", "w", 5), "[%!*(char*=w)]"},
      {typed(all, "[%2$s %1$d]", 7, "seven"), "[seven 7]"},
      {typed(all, "[%3$d]", 7), "[%!d(missing)]"},
      {typed(all, "[%k|%", 1), "[%k|"},
  };
  for (const narrow_case& c : narrow_cases) EXPECT_EQ(c.expected, c.got);

  struct wide_case {
    std::wstring got;
    std::wstring expected;
  };
  const wide_case wide_cases[] = {
      {typed(all, L"%s %d", 42, L"oops"), L"%!s(int=42) %!d(wchar_t*=oops)"},
      // A narrow string where a wide one belongs is decoded, not misread.
      {typed(all, L"[%s|%ls|%-6s]", "narrow", "text", "x"), L"[narrow|text|x     ]"},
      {typed(all, L"[%s|%s]", nullptr, static_cast<const wchar_t*>(nullptr)), L"[(null)|(null)]"},
      {typed(all, L"[%s|%.2s]", object, wide_object), L"[obj|wo]"},
      {typed(all, L"[%d|%x]", "n", L"w"), L"[%!d(char*=n)|%!x(wchar_t*=w)]"},
      {typed(all, L"[%d|%s]"), L"[%!d(missing)|%!s(missing)]"},
      {typed(all, L"%lld|%d", 7, 8ULL), L"7|8"},
      {typed(all, L"[%f|%c|%p]", "x", 2.5, 3), L"[%!f(char*=x)|%!c(double=2.5)|%!p(int=3)]"},
      {typed(all, L"[%s|%5.1f]", wide_object, 2), L"[wobj|%!f(int=2)]"},
  };
  for (const wide_case& c : wide_cases) EXPECT_EQ(c.expected, c.got);
}

// A narrow string in a wide format is decoded as the library decodes narrow
// text (UTF-8 on Linux, the ANSI code page on Windows).
TEST(printf_format, NarrowStringInWideFormatDecodedAsNarrowText) {
  const std::string narrow = nolt::platform::wide_to_narrow(L"caf\u00E9", 4);
  EXPECT_EQ(L"[caf\u00E9]", typed(all, L"[%s]", narrow.c_str()));
  EXPECT_EQ(narrow, typed(all, "%s", L"caf\u00E9"));
}

// The work stays bounded by the output limit, whatever the width or
// precision: these calls complete (a runtime given them whole takes seconds
// each) and print what the runtime would have kept.
TEST(printf_format, HugeWidthsAndPrecisionsStayBounded) {
  const std::string spaces(all, ' ');
  const std::string zeros(all, '0');
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(spaces, typed(all, "%999999999d", 5));
    EXPECT_EQ(spaces, variadic(all, "%999999999d", 5));
    EXPECT_EQ(zeros, typed(all, "%.999999999d", 5));
    EXPECT_EQ(zeros, variadic(all, "%.*d", INT_MAX, 5));
    EXPECT_EQ(zeros, typed(all, "%.*u", INT_MAX, 5u));
    EXPECT_EQ("5" + spaces.substr(1), typed(all, "%-*d", INT_MAX, 5));
    EXPECT_EQ("5" + spaces.substr(1), variadic(all, "%*d", INT_MIN + 1, 5));
    EXPECT_EQ(spaces, typed(all, "%999999999s", "x"));
    EXPECT_EQ(spaces, typed(all, "%999999999f", 1.5));
    EXPECT_EQ("1." + zeros.substr(2), typed(all, "%.999999999f", 1.0));
    EXPECT_EQ("1." + zeros.substr(2), variadic(all, "%.*f", INT_MAX, 1.0));
    EXPECT_EQ(spaces, variadic(all, "%999999999p", static_cast<void*>(nullptr)));
    EXPECT_EQ(std::wstring(all, L' '), typed(all, L"%999999999d%999999999s", 5, "x"));
    EXPECT_EQ(std::wstring(all, L'0'), variadic(all, L"%0999999999d", 5));
    EXPECT_EQ(std::string(all, '0'), typed(all, "%0999999999.999999999d", 5));
  }
}

}  // namespace
