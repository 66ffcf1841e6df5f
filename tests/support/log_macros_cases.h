/*
 * Checks what the logging macros evaluate, what text they produce and where they put the source
 * location. Most cases log through NOLT_LOG_TO into a logger with a recording sinker, cut the
 * prefix off with message_of and compare the rest; the process-wide logger and CLog have a case
 * each, the latter read back from its file. Expected locations come from a __LINE__ taken just
 * before the calls, so inserting or wrapping lines between that statement and the calls it counts
 * breaks the expectations.
 */
#ifndef NOLT_TESTS_SUPPORT_LOG_MACROS_CASES_H_
#define NOLT_TESTS_SUPPORT_LOG_MACROS_CASES_H_

// The cases of the logging macros, compiled twice: by log_macros_test.cpp
// with the source location off and by log_macros_location_test.cpp with it
// on, each under its own suite name, NOLT_CASES_SUITE. `at(line)` is what the location adds in
// front of a message made on `line` of this file.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nolt/log_macros.h>

#include "support/files.h"
#include "support/recording_sinker.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

std::string at(int line) {
  // With the location off this is empty, so one expectation serves both builds: at(12) + "x" is
  // "log_macros_cases.h:12: x" or just "x".
  return NOLT_DETAIL_LOCATED ? "log_macros_cases.h:" + std::to_string(line) + ": " : std::string();
}

// The message of a prefixed line: what follows the tag, date, time and thread.
std::string message_of(const std::string& line) {
  // Position 0 stands for no search made yet, so the first search starts at 0 and later ones just
  // past the last space. In "a b c kept 1" the spaces found are 1, 3 and 5, which leaves "kept 1".
  // A line with fewer than three spaces comes back marked, so a failed comparison shows it.
  std::string::size_type at_space = 0;
  for (int spaces = 0; spaces < 3 && at_space != std::string::npos; ++spaces) {
    at_space = line.find(' ', at_space == 0 ? 0 : at_space + 1);
  }
  return at_space == std::string::npos ? "<no prefix: " + line + ">" : line.substr(at_space + 1);
}

struct recorded_logger {
  // The record is shared with the sinker, so the test can read the lines without going through the
  // logger.
  std::shared_ptr<nolt_test::record> lines = std::make_shared<nolt_test::record>();
  nolt::logger log;
  recorded_logger() { log.add_sinker(new nolt_test::recording_sinker(lines)); }
  std::vector<std::string> messages() {
    std::vector<std::string> all;
    for (const std::string& line : lines->snapshot()) all.push_back(message_of(line));
    return all;
  }
};

TEST(NOLT_CASES_SUITE, BelowTheThresholdNothingOfTheCallIsEvaluated) {
  recorded_logger r;
  r.log.set_minlevel(2);
  int evaluated = 0;
  int levels = 0;
  auto next = [&evaluated] { return ++evaluated; };

  NOLT_LOG_TO(r.log, 1, "dropped %d", next());
  EXPECT_EQ(0, evaluated);
  EXPECT_TRUE(r.lines->snapshot().empty());

  const int line = __LINE__ + 1;
  // The comma expression yields level 2 and counts its own evaluations: levels would exceed 1 if
  // the macro evaluated its level argument again. Level 2 equals the threshold, so the threshold
  // itself passes.
  NOLT_LOG_TO(r.log, (++levels, 2), "kept %d", next());
  EXPECT_EQ(1, evaluated);
  EXPECT_EQ(1, levels);
  ASSERT_EQ(1u, r.lines->snapshot().size());
  EXPECT_EQ("W", r.lines->snapshot()[0].substr(0, 1));
  EXPECT_EQ(std::vector<std::string>{at(line) + "kept 1"}, r.messages());
}

TEST(NOLT_CASES_SUITE, MessagesAreThoseOfTheCallTheyStandFor) {
  recorded_logger r;
  const int first = __LINE__ + 1;
  // "%5.1f" pads 2.5 to five characters, so with the space in the format three spaces follow the
  // comma.
  NOLT_LOG_TO(r.log, 1, "disk %d%% full on %s, %5.1f", 93, "/var", 2.5);
  NOLT_LOG_TO(r.log, 1, L"disk %d%% full on %s", 93, L"/var");  // "%s" takes wide text
  // A null format gives an empty message, leaving the location alone, or nothing when it is off.
  NOLT_LOG_TO(r.log, 1, static_cast<const char*>(nullptr));
  NOLT_LOG_TO(r.log, 1, "no arguments, 100%%");
  EXPECT_EQ((std::vector<std::string>{at(first) + "disk 93% full on /var,   2.5",
                                      at(first + 1) + "disk 93% full on /var", at(first + 2),
                                      at(first + 3) + "no arguments, 100%"}),
            r.messages());
}

TEST(NOLT_CASES_SUITE, EachMacroIsOneStatement) {
  recorded_logger r;
  for (bool first : {true, false}) {
    // The branches have no braces on purpose: a macro that expanded to a bare if would capture the
    // else, and one that expanded to a plain block would not compile before it.
    if (first)
      NOLT_LOG_TO(r.log, 1, "then");
    else
      NOLT_LOG_TO(r.log, 1, "else");
  }
  ASSERT_EQ(2u, r.messages().size());
  EXPECT_NE(std::string::npos, r.messages()[0].find("then"));
  EXPECT_NE(std::string::npos, r.messages()[1].find("else"));
}

TEST(NOLT_CASES_SUITE, LevelMacrosUseTheProcessWideLogger) {
  auto lines = std::make_shared<nolt_test::record>();
  nolt::logger& global = boost::detail::thread::singleton<nolt::logger>::instance();
  // The sinker gets a shared_ptr, not a reference to a local, because nothing here removes it from
  // the process-wide logger when the test ends.
  global.add_sinker(new nolt_test::recording_sinker(lines));
  global.set_minlevel(1);
  int evaluated = 0;
  NOLT_DEBUG("debug %d", ++evaluated);
  NOLT_INFO("info");
  NOLT_WARN(L"warn %s", L"wide");
  NOLT_ALARM("alarm");
  NOLT_ALWAYS("always");
  const int line = __LINE__ + 1;
  NOLT_LOG(7, "seven");
  EXPECT_EQ(0, evaluated);
  std::string tags;
  for (const std::string& l : lines->snapshot()) tags += l.substr(0, 1);
  // One tag per kept line, in call order; the debug call is below the threshold and adds none, and
  // level 7 shows as "?".
  EXPECT_EQ("IWEA?", tags);
  EXPECT_EQ(at(line) + "seven", message_of(lines->snapshot().back()));
}

TEST(NOLT_CASES_SUITE, ClogMethodsInBothForms) {
  nolt_test::temp_dir dir;
  const std::string file = dir.file("app.log");
  int evaluated = 0;
  int line = 0;
  {
    // The enclosing block destroys the log before the file is read back.
    CLog log(nolt_test::wide(file));
    log.SetPriority(2);
    NOLT_CLOG(log, info, L"dropped %d", ++evaluated);
    NOLT_CLOG(log, info, std::wstring(L"dropped") + std::to_wstring(++evaluated));
    line = __LINE__ + 1;
    // Both info calls above are dropped with their increments unevaluated, so this is the first to
    // run and prints job 1.
    NOLT_CLOG(log, warn, L"job %d done on %s", ++evaluated, L"host");
    NOLT_CLOG(log, always, std::wstring(L"finished text"));
  }
  EXPECT_EQ(1, evaluated);
  const std::vector<std::string> lines = nolt_test::read_lines(file);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("W", lines[0].substr(0, 1));
  EXPECT_EQ(at(line) + "job 1 done on host", message_of(lines[0]));
  // The text form writes no tag, date, time or thread, so the whole line is compared, without
  // message_of.
  EXPECT_EQ(at(line + 1) + "finished text", lines[1]);
}

}  // namespace

#endif  // NOLT_TESTS_SUPPORT_LOG_MACROS_CASES_H_
