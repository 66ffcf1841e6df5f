// Line prefixes and the four line builders.

#include "nolt/lines.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "format/prefix.h"
#include "format/text_convert.h"
#include "platform/platform.h"
#include "support/alloc_counter.h"
#include "support/platform_expect.h"
#include "support/posix.h"

namespace {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

// Splits a line into its pieces; fails the test when the layout is wrong.
struct parsed_line {
  // All four stay empty when parse() rejects a line. The failure is already recorded by then, so a
  // test that expects an empty message still fails.
  std::string tag, timestamp, thread, message;
};

parsed_line parse(const std::string& line) {
  // Built once and shared by the worker threads that call parse(). The fraction is optional
  // because a whole second prints none, and [\s\S] lets a message contain newlines, which a dot
  // would not match.
  static const std::regex layout(
      "([DIWEA?])(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(?:\\.\\d{3})?) ([0-9a-f]{1,4}) "
      "([\\s\\S]*)");
  std::smatch m;
  parsed_line p;
  if (!std::regex_match(line, m, layout)) {
    // A non-fatal failure, because the fatal kind needs a void function. The text is clipped to
    // keep messages of thousands of characters out of the report.
    ADD_FAILURE() << "not a line: " << line.substr(0, 80);
    return p;
  }
  p.tag = m[1];
  p.timestamp = m[2];
  p.thread = m[3];
  p.message = m[4];
  return p;
}

std::string this_thread_tag() {
  char tag[4];
  // make_thread_tag() writes at most four characters with no terminator and returns how many, so
  // the string must be built from that length.
  return std::string(tag, nolt::make_thread_tag(nolt::platform::current_thread_id(), tag));
}

// The local time of a reading, as Boost converts a UTC time.
pt::ptime boost_local(std::int64_t seconds, std::int32_t microseconds) {
  // Not from_time_t, which narrows the seconds to a long (32 bits on Windows).
  const pt::ptime utc = pt::ptime(gr::date(1970, 1, 1)) + pt::hours(seconds / 3600) +
                        pt::seconds(seconds % 3600) + pt::microseconds(microseconds);
  // The adjustor asks the C library for the offset in force at this very moment, so clock changes
  // follow the zone the tests run in.
  return boost::date_time::c_local_adjustor<pt::ptime>::utc_to_local(utc);
}

std::string fast_timestamp(std::int64_t seconds, std::int32_t microseconds) {
  char out[nolt::max_timestamp_length];
  return std::string(out, nolt::format_timestamp({seconds, microseconds}, out));
}

TEST(BoostTimestamp, PinsTheFractionRules) {
  struct stamp_case {
    long microseconds;
    const char* text;
  };
  // The fraction is truncated, not rounded: 999 µs prints .000 and 999999 µs prints .999. It is
  // left out only at exactly zero, so 1 µs still prints .000.
  const stamp_case cases[] = {
      {250731, "2024-03-05 14:07:09.250"}, {41593, "2024-03-05 14:07:09.041"},
      {999, "2024-03-05 14:07:09.000"},    {0, "2024-03-05 14:07:09"},
      {999999, "2024-03-05 14:07:09.999"}, {1, "2024-03-05 14:07:09.000"},
  };
  for (const stamp_case& c : cases) {
    SCOPED_TRACE(c.microseconds);
    const pt::ptime t(gr::date(2024, 3, 5), pt::hours(14) + pt::minutes(7) + pt::seconds(9) +
                                                pt::microseconds(c.microseconds));
    EXPECT_EQ(c.text, nolt::boost_timestamp(t));
  }
}

TEST(FormatTimestamp, AgreesWithBoostAcrossSecondsAndClockChanges) {
  // The tests' zone (Europe/Kyiv's rules under glibc) changes its clocks at
  // 01:00 UTC on these days.
  const std::int64_t spring = 1711846800;  // 2024-03-31 01:00:00 UTC
  const std::int64_t autumn = 1729990800;  // 2024-10-27 01:00:00 UTC
  // The pairs sit on both sides of each clock change and of a UTC new year. The last value does
  // not fit in a signed 32-bit count of seconds.
  const std::int64_t seconds[] = {0,          951782400, 1709640429, spring - 1, spring,
                                  autumn - 1, autumn,    1735689599, 1735689600, 4102444799};
  const std::int32_t micros[] = {0, 1, 999, 1000, 250731, 999999};
  // Revisit earlier seconds so a stale per-thread cache would show.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t s : seconds) {
      // The second stays fixed while the fraction changes, so a timestamp cached for the second
      // must still get a fresh fraction, or lose it at zero.
      for (std::int32_t us : micros) {
        SCOPED_TRACE(testing::Message() << s << "." << us);
        EXPECT_EQ(nolt::boost_timestamp(boost_local(s, us)), fast_timestamp(s, us));
      }
    }
  }
}

TEST(FormatTimestamp, LineTimeLiesBetweenBoostReadings) {
  for (int i = 0; i < 200; ++i) {
    const std::string before = nolt::boost_timestamp(pt::microsec_clock::local_time());
    const std::string stamp = parse(nolt::nolt_add_featureinfo(1, "x")).timestamp;
    const std::wstring wide = nolt::nolt_add_featureinfo(1, L"x");
    const std::string after = nolt::boost_timestamp(pt::microsec_clock::local_time());
    // Comparing text works as comparing times because the fields have fixed widths and run from
    // year to millisecond. A stamp without a fraction is a prefix of one with it and sorts first,
    // as it should.
    ASSERT_LE(before, stamp);
    ASSERT_LE(stamp, after);
    const std::string wide_stamp = parse(nolt::truncate_to_narrow(wide)).timestamp;
    ASSERT_LE(before, wide_stamp);
    ASSERT_LE(wide_stamp, after);
  }
}

TEST(MakeThreadTag, WritesTheLastFourHexDigits) {
  struct tag_case {
    std::uint64_t id;
    const char* tag;
  };
  // Short ids are not padded (0x7 gives "7"), but zeros among the last four digits stay (0x10003
  // gives "0003"). Id 0 gives the end of Boost's text for no thread, "{Not-any-thread}".
  const tag_case cases[] = {
      {0x1f3c, "1f3c"}, {0x12f3c, "2f3c"}, {0x2a0, "2a0"},       {0, "ead}"},
      {0x7, "7"},       {0x10003, "0003"}, {0xffffffff, "ffff"}, {0xabcdef0123456789, "6789"}};
  for (const tag_case& c : cases) {
    SCOPED_TRACE(c.tag);
    char out[4];
    EXPECT_EQ(c.tag, std::string(out, nolt::make_thread_tag(c.id, out)));
    // Id 0 is left out because streaming the number would print "0", not Boost's text for no
    // thread.
    if (c.id != 0) {
      std::ostringstream boost_way;  // how Boost writes a Windows thread id
      boost_way << std::hex << c.id;
      const std::string text = boost_way.str();
      EXPECT_EQ(text.substr(text.size() > 4 ? text.size() - 4 : 0), c.tag);
    }
  }
}

TEST(ThreadTag, IsTheKernelThreadIdOfTheCaller) {
  const std::uint64_t id = nolt::platform::current_thread_id();
  EXPECT_EQ(id, nolt::platform::current_thread_id());
  boost::system::error_code ec;
  // The link ends in the caller's thread id, so its file name is the number to compare. With the
  // error_code overload, a system without this link skips the check instead of throwing.
  const boost::filesystem::path self = boost::filesystem::read_symlink("/proc/thread-self", ec);
  if (!ec) {
    EXPECT_EQ(std::to_string(id), self.filename().string());
  }

  // Starts at zero so that the check below also shows that the thread stored an id. The join makes
  // the value readable here, and the calling thread is still alive, so its id cannot have been
  // reused.
  std::uint64_t other = 0;
  std::thread([&other] { other = nolt::platform::current_thread_id(); }).join();
  EXPECT_NE(0u, other);
  EXPECT_NE(id, other);
}

// A child made by fork() has the parent's cached prefix until it forgets
// it; a child fork handler calls forget_thread_prefix().
TEST(ThreadTag, ForgottenPrefixGivesAForkedChildItsOwnTag) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  // This line must be built before fork(): it fills the cached prefix that the child inherits.
  // Without it the child would have nothing stale to forget.
  const std::string parent_tag = parse(nolt::nolt_add_featureinfo(1, "parent")).thread;
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // Expected to be true: the test pins that the inherited tag stays in use until
    // forget_thread_prefix() is called.
    const bool stale = parse(nolt::nolt_add_featureinfo(1, "child")).thread == parent_tag;
    nolt::forget_thread_prefix();
    char tag[4];
    // A forked child has one thread, whose kernel id equals the process id, so getpid() gives the
    // expected tag without asking the code under test for the id.
    const std::string own(tag, nolt::make_thread_tag(static_cast<std::uint64_t>(::getpid()), tag));
    const bool renewed = parse(nolt::nolt_add_featureinfo(1, "child")).thread == own;
    ::_exit(stale && renewed ? 0 : 1);
  }
  // The exit code is the child's only way to report, since failures recorded in its copy of the
  // test state would be lost. WIFEXITED also turns a child killed by a signal into a failure.
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(Lines, LevelTags) {
  struct tag_case {
    int level;
    const char* tag;
  };
  // Levels 0 to 4 have letters and everything else gets "?". The extreme values check that no
  // level, however far out, is used as an index unchecked.
  const tag_case cases[] = {{0, "D"}, {1, "I"},  {2, "W"},       {3, "E"},      {4, "A"},
                            {5, "?"}, {-1, "?"}, {INT_MIN, "?"}, {INT_MAX, "?"}};
  for (const tag_case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(c.tag, parse(nolt::nolt_add_featureinfo(c.level, "m")).tag);
    EXPECT_EQ(c.tag, parse(nolt::nolt_string(c.level, nullptr, 0, "m")).tag);
    EXPECT_EQ(c.tag, parse(nolt::nolt_string(c.level, nullptr, 0, L"m")).tag);
    EXPECT_EQ(c.tag,
              parse(nolt::truncate_to_narrow(nolt::nolt_add_featureinfo(c.level, L"m"))).tag);
  }
}

TEST(Lines, LayoutAndThreadTagOfEveryBuilder) {
  // The two formatting builders turn %% into one percent sign and the two copying ones take the
  // text as it is, so all four must give the same message. File and line differ between the calls
  // and must not show in the layout.
  const std::string lines[] = {
      nolt::nolt_string(2, "file.cpp", 12, "disk %d%% full", 93),
      nolt::nolt_string(2, nullptr, -1, L"disk %d%% full", 93),
      nolt::nolt_add_featureinfo(2, "disk 93% full"),
      nolt::truncate_to_narrow(nolt::nolt_add_featureinfo(2, L"disk 93% full")),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const parsed_line p = parse(line);
    EXPECT_EQ("W", p.tag);
    EXPECT_EQ(this_thread_tag(), p.thread);
    EXPECT_EQ("disk 93% full", p.message);
  }
}

TEST(NoltString, NarrowCutsAt1023BytesAndEndsAtAZero) {
  const std::string long_text(2000, 'q');
  const std::string line = nolt::nolt_string(1, nullptr, 0, "%s", long_text.c_str());
  // The limit covers the message alone, since parse() has already taken the prefix off.
  EXPECT_EQ(long_text.substr(0, 1023), parse(line).message);

  // The %c writes a zero character into the formatted text, and the message ends there, so "cd" is
  // lost.
  EXPECT_EQ("ab", parse(nolt::nolt_string(1, nullptr, 0, "ab%ccd", 0)).message);
  // A null format still yields a prefixed line with an empty message. The cast is needed to choose
  // between the narrow and wide overloads.
  EXPECT_EQ("", parse(nolt::nolt_string(1, nullptr, 0, static_cast<const char*>(nullptr))).message);
  int target = 5;
  // A format with %n loses its whole message, even the "x" before it, and nothing is written
  // through the pointer.
  EXPECT_EQ("", parse(nolt::nolt_string(1, nullptr, 0, "x%n", &target)).message);
  EXPECT_EQ(5, target);
}

TEST(NoltString, WideRewritesPercentS) {
  EXPECT_EQ(nolt_test::expected_narrow(L"[wide \u00E9]", "[wide \xC3\xA9]"),
            parse(nolt::nolt_string(1, nullptr, 0, L"[%s]", L"wide \u00E9")).message);
  // The rewrite looks for the pair "%s" without regard to a percent sign before it: "%%s" becomes
  // "%%ls", which prints as "%ls".
  EXPECT_EQ("%ls", parse(nolt::nolt_string(1, nullptr, 0, L"%%s")).message);
  EXPECT_EQ("plain 7", parse(nolt::nolt_string(1, nullptr, 0, L"plain %d", 7)).message);
  // Typed, "%5s" prints the string it is given, narrow or wide.
  EXPECT_EQ("[   ab]", parse(nolt::nolt_string(1, nullptr, 0, L"[%5s]", "ab")).message);
  EXPECT_EQ("[   ab]", parse(nolt::nolt_string(1, nullptr, 0, L"[%5s]", L"ab")).message);
  // Through the C-variadic form only the exact pair is rewritten: "%5s"
  // takes what the platform's wide formatter reads.
  std::string (*variadic)(int, const char*, int, const wchar_t*, ...) = &nolt::nolt_string;
  // The pointer's type selects the C-variadic overload, so the formatter cannot see the argument
  // types. The helper is given both widths because the right one depends on the platform.
  EXPECT_EQ(
      "[   ab]",
      parse(variadic(1, nullptr, 0, L"[%5s]", nolt_test::padded_s_argument("ab", L"ab"))).message);
  // A format longer than the rewrite's own buffer.
  const std::wstring long_format = std::wstring(700, L'-') + L"%s" + std::wstring(700, L'-');
  // The wide limit of 1022 characters is used up by 700 dashes, the two letters of "in" and 320 of
  // the 700 dashes that follow.
  EXPECT_EQ(std::string(700, '-') + "in" + std::string(320, '-'),
            parse(nolt::nolt_string(1, nullptr, 0, long_format.c_str(), L"in")).message);
}

// The mistakes a caller makes in a printf-style call print what they can and
// never read memory as the wrong type.
TEST(NoltString, MismatchedArgumentsPrintIntentOrMarker) {
  // A marker names the conversion, the type actually passed and its value. Each argument is judged
  // by itself, so the first mismatch does not shift the second.
  EXPECT_EQ("%!s(int=42) %!d(char*=oops)",
            parse(nolt::nolt_string(1, nullptr, 0, "%s %d", 42, "oops")).message);
  EXPECT_EQ("%!s(int=5)", parse(nolt::nolt_string(1, nullptr, 0, "%s", 5)).message);
  // Neither argument is a mismatch here: %s takes a std::string, and %d prints a long long at its
  // real width.
  EXPECT_EQ("text and 7",
            parse(nolt::nolt_string(1, nullptr, 0, "%s and %d", std::string("text"), 7LL)).message);
  // The narrow string is accepted by the wide format, and the conversion left without an argument
  // prints a marker instead of reading one.
  EXPECT_EQ("wide and %!d(missing)",
            parse(nolt::nolt_string(1, nullptr, 0, L"%s and %d", "wide")).message);
}

TEST(NoltString, WideCutsAt1022CharactersThenAtWholeBytes) {
  const std::wstring ascii(1500, L'q');
  EXPECT_EQ(std::string(1022, 'q'),
            parse(nolt::nolt_string(1, nullptr, 0, L"%s", ascii.c_str())).message);

  // 1022 two-byte characters need 2044 bytes; 511 of them fit in 1023.
  const std::wstring accented(1500, L'\u00E9');
  std::string expected;
  // These 511 characters take 1022 bytes. The one byte left could hold only half of the next
  // character, so it stays unused.
  for (int i = 0; i < 511; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(nolt_test::expected_narrow_cut(accented.substr(0, 1022), 1024, expected),
            parse(nolt::nolt_string(1, nullptr, 0, L"%s", accented.c_str())).message);

  // A lone surrogate has no valid encoding and becomes "?", while the text after it is kept. It is
  // stored by number because a universal character name may not denote a surrogate.
  const wchar_t unencodable[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ("a?b", parse(nolt::nolt_string(1, nullptr, 0, L"%s", unencodable)).message);
  EXPECT_EQ("",
            parse(nolt::nolt_string(1, nullptr, 0, static_cast<const wchar_t*>(nullptr))).message);
  int target = 5;
  // The valid %d before the %n does not save the message: it is empty as a whole, as in the narrow
  // form.
  EXPECT_EQ("", parse(nolt::nolt_string(1, nullptr, 0, L"%d%n", 1, &target)).message);
  EXPECT_EQ(5, target);
}

TEST(AddFeatureinfo, CopiesTheMessageUnchanged) {
  EXPECT_EQ("100%", parse(nolt::nolt_add_featureinfo(1, "100%")).message);
  // There is no format step here, so conversions in the text are ordinary characters and need no
  // arguments.
  EXPECT_EQ("%d %s %n", parse(nolt::nolt_add_featureinfo(1, "%d %s %n")).message);
  // Far past the 1023 bytes at which nolt_string() cuts: copied messages have no such limit.
  const std::string long_text(5000, 'z');
  EXPECT_EQ(long_text, parse(nolt::nolt_add_featureinfo(1, long_text.c_str())).message);
  EXPECT_EQ("", parse(nolt::nolt_add_featureinfo(1, static_cast<const char*>(nullptr))).message);

  const std::wstring wide = nolt::nolt_add_featureinfo(1, L"\u03A9 100%");
  // The expected message is six characters long, so this compares the end of the line. It stays
  // wide so that the result does not depend on how the omega converts to narrow text.
  EXPECT_EQ(L"\u03A9 100%", wide.substr(wide.size() - 6));
  const std::wstring empty = nolt::nolt_add_featureinfo(1, static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ("", parse(nolt::truncate_to_narrow(empty)).message);
}

TEST(Lines, AllocateOnlyTheReturnedString) {
  if (!nolt_test::counting_allocations) GTEST_SKIP() << "allocations are not counted here";
  if (!nolt_test::string_allocations_counted) GTEST_SKIP() << nolt_test::string_allocations_reason;
  nolt::nolt_string(1, nullptr, 0, "warm %d", 1);  // first use on this thread
  for (int i = 0; i < 3; ++i) {
    // Counting starts after the warm-up call, so one-time work for the thread is left out. Later
    // rounds would show an allocation that recurs.
    nolt_test::allocation_counter counter;
    const std::string a = nolt::nolt_string(1, nullptr, 0, "disk %d%% full id=%d", 93, i);
    const std::string b = nolt::nolt_string(1, nullptr, 0, L"disk %d%% full %s", 93, L"id");
    const std::string c = nolt::nolt_add_featureinfo(1, "disk 93% full");
    const std::wstring d = nolt::nolt_add_featureinfo(1, L"disk 93% full");
    // One allocation for each of the four strings. Every line has at least 36 characters, too many
    // for the small buffers inside common string classes, so none can come out at zero.
    EXPECT_EQ(4u, counter.count());
  }
}

TEST(Lines, EachThreadGetsItsOwnTag) {
  const int threads = 4;
  // Both vectors get their full size before the threads start, and each thread touches only its
  // own elements, so no lock is needed.
  std::vector<std::string> expected(threads), seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &expected, &seen] {
      expected[t] = this_thread_tag();
      for (int i = 0; i < 200; ++i) {
        const parsed_line p = parse(nolt::nolt_string(1, nullptr, 0, "n=%d", i));
        if (p.thread != expected[t] || p.message != "n=" + std::to_string(i)) {
          // Keeps the first wrong line for the report and stops. The space in it makes it differ
          // from a bare tag, so the final comparison fails even if only the message was wrong.
          seen[t] = p.thread + " " + p.message;
          return;
        }
      }
      // Reached only after all 200 lines matched, so equality below means that the thread finished
      // its loop.
      seen[t] = expected[t];
    });
  }
  // The joins must come before the comparison, which reads what the threads wrote.
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(expected[t], seen[t]);
}

}  // namespace
