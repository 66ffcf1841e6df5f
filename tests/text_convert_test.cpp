// The text conversions and the platform's bounded formatters.

#include "format/text_convert.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "format/printf_check.h"
#include "platform/platform.h"
#include "support/platform_expect.h"

namespace {

// `count` leaves out the terminator, so the buffer has one more byte. It is filled with 'x' so
// that the check at buffer[count] proves a zero was written there, even when the output is much
// shorter.
std::string narrow_format(std::size_t count, const char* format, ...) {
  std::string buffer(count + 1, 'x');
  va_list args;
  va_start(args, format);
  nolt::platform::format_narrow(&buffer[0], count, format, args);
  va_end(args);
  EXPECT_EQ('\0', buffer[count]);
  return buffer.c_str();
}

// Here `count` includes the terminator: at most count - 1 characters are kept, and the last
// element must be zero even after a short output.
std::wstring wide_counted(std::size_t count, const wchar_t* format, ...) {
  std::wstring buffer(count, L'x');
  va_list args;
  va_start(args, format);
  nolt::platform::format_wide_counted(&buffer[0], count, format, args);
  va_end(args);
  EXPECT_EQ(L'\0', buffer[count - 1]);
  return buffer.c_str();
}

// Unlike wide_counted, `count` characters are kept and the terminator goes after them, in the
// extra element.
std::wstring wide_truncated(std::size_t count, const wchar_t* format, ...) {
  std::wstring buffer(count + 1, L'x');
  va_list args;
  va_start(args, format);
  nolt::platform::format_wide_truncated(&buffer[0], count, format, args);
  va_end(args);
  EXPECT_EQ(L'\0', buffer[count]);
  return buffer.c_str();
}

std::wstring widen(const char* text) {
  std::wstring out;
  nolt::ansi_to_wide(text, out);
  return out;
}

TEST(AnsiToWide, DecodesUtf8AndReplacesEachIllFormedPart) {
  struct decode_case {
    const char* text;
    std::wstring wide;
  };
  // A sequence cut short gives one U+FFFD for all its bytes, as in E2 82. Bytes that can never
  // start or continue a valid sequence give one each, so E0 80 AF becomes three. Some literals are
  // split because a hex escape would take a following letter such as "b" as another digit.
  const decode_case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", L"\uFFFF\U0010FFFF"},
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"a\x80\x80"
       "b",
       L"a\uFFFD\uFFFDb"},
      {"\xE2\x82", L"\uFFFD"},  // cut short at the end
      {"\xE2\x82"
       "z",
       L"\uFFFDz"},                   // cut short by an ASCII byte
      {"\xC0\xAF", L"\uFFFD\uFFFD"},  // overlong
      {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nolt_test::expected_wide(c.text, c.wide), widen(c.text));
  }
}

TEST(AnsiToWide, ReplacesTheOutputAndTreatsNullAsEmpty) {
  std::wstring out = L"old";
  nolt::ansi_to_wide("new", out);
  EXPECT_EQ(L"new", out);
  nolt::ansi_to_wide(nullptr, out);
  EXPECT_EQ(L"", out);
}

TEST(WideToAnsi, EncodesUtf8WithDefaultCharacterForUnencodable) {
  char buffer[64];
  const std::wstring text = std::wstring(L"a\u00E9\u20AC\U0001F600") + wchar_t(0xD800) +
                            wchar_t(0xDFFF) + wchar_t(0x110000) + wchar_t(-1) + L"z";
  nolt::wide_to_ansi(text.c_str(), buffer, sizeof buffer);
  EXPECT_STREQ(
      nolt_test::expected_narrow(text.c_str(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80????z")
          .c_str(),
      buffer);
  // Only the start is compared, as the question marks do not turn back into the values they
  // replaced.
  EXPECT_EQ(nolt_test::expected_wide(buffer, text).substr(0, 4), widen(buffer).substr(0, 4));
}

// The size includes the terminator. Size 5 leaves 4 bytes, too few for "ab" and the 3-byte
// character, so only "ab" is kept; size 6 holds them exactly. All 9 bytes need size 10.
TEST(WideToAnsi, CutsBeforeTheCharacterThatDoesNotFit) {
  struct cut_case {
    std::size_t size;
    const char* kept;
  };
  // "ab" then a 3-byte and a 4-byte character: 9 bytes in all.
  const cut_case cases[] = {{1, ""},
                            {2, "a"},
                            {3, "ab"},
                            {4, "ab"},
                            {5, "ab"},
                            {6, "ab\xE2\x82\xAC"},
                            {9, "ab\xE2\x82\xAC"},
                            {10, "ab\xE2\x82\xAC\xF0\x9F\x98\x80"}};
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    nolt::wide_to_ansi(L"ab\u20AC\U0001F600", buffer, c.size);
    EXPECT_STREQ(nolt_test::expected_narrow_cut(L"ab\u20AC\U0001F600", c.size, c.kept).c_str(),
                 buffer);
    EXPECT_EQ('x', buffer[c.size]);  // nothing past the buffer
  }
}

// With size 0 there is no room even for a terminator, so nothing is written. Empty and null text
// write the terminator alone; the 'x' is put back in between so that the second write can be seen.
TEST(WideToAnsi, EmptyNullAndZeroSize) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  nolt::wide_to_ansi(L"abc", buffer, 0);
  EXPECT_EQ('x', buffer[0]);
  nolt::wide_to_ansi(L"", buffer, sizeof buffer);
  EXPECT_EQ('\0', buffer[0]);
  EXPECT_EQ('x', buffer[1]);
  buffer[0] = 'x';
  nolt::wide_to_ansi(nullptr, buffer, sizeof buffer);
  EXPECT_EQ('\0', buffer[0]);
}

TEST(WideToNarrow, MatchesTheBoundedForm) {
  const std::wstring text = std::wstring(L"x\u00E9\U0001F600") + wchar_t(0xDC00);
  char buffer[32];
  const std::size_t n =
      nolt::platform::wide_to_narrow_bounded(text.data(), text.size(), buffer, sizeof buffer);
  // The bounded form's result is read by its returned length, not up to a terminator. The lone
  // surrogate at the end checks that both forms replace it alike.
  EXPECT_EQ(std::string(buffer, n), nolt::platform::wide_to_narrow(text.data(), text.size()));
  EXPECT_EQ(nolt_test::expected_wide("x\xC3\xA9\xF0\x9F\x98\x80\xFF", L"x\u00E9\U0001F600\uFFFD"),
            nolt::platform::narrow_to_wide("x\xC3\xA9\xF0\x9F\x98\x80\xFF", 8));
}

TEST(NarrowPrefixLength, NeverEndsInsideACharacter) {
  const char text[] =
      "ab\xE2\x82\xAC"
      "c";  // 6 bytes
  struct prefix_case {
    std::size_t limit;
    std::size_t length;
  };
  // The 3-byte character fills offsets 2 to 4, so limits 3 and 4 fall back to 2 and limit 5 takes
  // it whole. A limit beyond the text gives the text's own length.
  const prefix_case cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 6}, {100, 6}};
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(nolt_test::expected_prefix(std::string(text, 6), c.limit, c.length),
              nolt::platform::narrow_prefix_length(text, 6, c.limit));
  }
}

// This is no encoding: U+0141 keeps 0x41, which is 'A', and U+03A9 keeps 0xA9. A zero character is
// kept as well, so the result has three bytes.
TEST(TruncateToNarrow, KeepsTheLowByteOfEachCharacter) {
  EXPECT_EQ("", nolt::truncate_to_narrow(L""));
  EXPECT_EQ("AA", nolt::truncate_to_narrow(L"A\u0141"));
  EXPECT_EQ(std::string("\xA9z\0", 3), nolt::truncate_to_narrow(std::wstring(L"\u03A9z\0", 3)));
}

TEST(FormatNarrow, KeepsExactlyCountBytes) {
  const std::string long_text(2000, 'q');
  EXPECT_EQ(long_text.substr(0, 1023), narrow_format(1023, "%s", long_text.c_str()));
  EXPECT_EQ("disk 93% full", narrow_format(1023, "disk %d%% full", 93));
  // The cut falls inside a conversion.
  EXPECT_EQ("abcde12", narrow_format(7, "abcde%d", 123456));
  EXPECT_EQ("abcdefg", narrow_format(7, "abcdefg"));
}

TEST(FormatWide, KeepsExactlyCountMinusOneOrCountCharacters) {
  // glibc's vswprintf reports a cut as an error; the text kept must still be
  // the start of the output.
  struct wide_case {
    const wchar_t* format;
    std::wstring counted;    // count 8: at most 7 characters
    std::wstring truncated;  // count 8: at most 8 characters
  };
  // Every format gets 123456. "%10d" pads it to ten characters, of which 7 leave "    123" and 8
  // leave "    1234". "%d!" makes exactly 7 characters, so both forms keep it whole.
  const wide_case cases[] = {
      {L"abcde%d", L"abcde12", L"abcde123"},      {L"%10d", L"    123", L"    1234"},
      {L"abcdefghij%d", L"abcdefg", L"abcdefgh"}, {L"ab%dc", L"ab12345", L"ab123456"},
      {L"%d!", L"123456!", L"123456!"},
  };
  for (const wide_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.format)));
    EXPECT_EQ(c.counted, wide_counted(8, c.format, 123456));
    EXPECT_EQ(c.truncated, wide_truncated(8, c.format, 123456));
  }
  EXPECT_EQ(L"abcdefg", wide_counted(8, L"abc%ls", L"defghijklmn"));
  const std::wstring long_text(1500, L'q');
  EXPECT_EQ(long_text.substr(0, 1022), wide_counted(1023, L"%ls", long_text.c_str()));
  EXPECT_EQ(long_text.substr(0, 1023), wide_truncated(1023, L"%ls", long_text.c_str()));
  EXPECT_EQ(L"short 5", wide_counted(1023, L"short %d", 5));
}

TEST(Format, RefusesPercentN) {
  // A value the formatters would not store: if any of the calls below carried out its %n, this
  // would change. A refused format gives empty output, even for the text ahead of the conversion.
  int written = -7;
  EXPECT_EQ("", narrow_format(64, "abc%n", &written));
  EXPECT_EQ("", narrow_format(64, "%d%1$n", 5, &written));
  EXPECT_EQ(L"", wide_counted(64, L"abc%hhn", &written));
  EXPECT_EQ(L"", wide_truncated(64, L"a%-5ln", &written));
  EXPECT_EQ(-7, written);
  // A literal "%n" stays text.
  EXPECT_EQ("100%n", narrow_format(64, "100%%n"));
}

TEST(HasNConversion, FindsOnlyRealConversions) {
  struct scan_case {
    const char* format;
    bool found;
  };
  // "%%" is used up as a pair, so "%%n" holds no conversion while "%%%n" does. Flags, widths,
  // positions and length prefixes may stand before the n. Any other character, such as '{', ends
  // the search for that percent sign, and so does the end of the text.
  const scan_case cases[] = {
      {"", false},      {"n", false},   {"%d n", false},   {"%%n", false},
      {"%%%n", true},   {"%n", true},   {"x%lln", true},   {"%2$n", true},
      {"%*.*zn", true}, {"% n", true},  {"%s%n", true},    {"%", false},
      {"%5", false},    {"%{n", false}, {"%ls%hhn", true}, {"%I64n", true},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.found, nolt::has_n_conversion(c.format));
  }
  // The wide form follows the same rules, including the pairing of "%%".
  EXPECT_TRUE(nolt::has_n_conversion(L"ab%ln"));
  EXPECT_FALSE(nolt::has_n_conversion(L"ab%%ln"));
}

}  // namespace
