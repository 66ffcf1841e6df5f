#include <nolt/clog.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/global_logger.h>

#include "format/text_convert.h"
#include "platform/platform.h"
#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/platform_expect.h"
#include "support/recording_sinker.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

namespace fs = boost::filesystem;
using nolt_test::read_file;
using nolt_test::read_lines;
using nolt_test::record;
using nolt_test::recording_sinker;
using nolt_test::temp_dir;

using nolt_test::narrow;
using nolt_test::wide;

// Splits a prefixed line into its level tag and message, failing the test
// when the prefix does not have the line layout.
struct parsed_line {
  char tag = 0;
  std::string message;
};
parsed_line parse(const std::string& line) {
  static const std::regex layout(
      "([DIWEA?])\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{3})? [^ ]{1,4} ([\\s\\S]*)");
  std::smatch m;
  if (!std::regex_match(line, m, layout)) {
    ADD_FAILURE() << "not a prefixed line: " << line;
    return {};
  }
  return {m[1].str()[0], m[3].str()};
}

// A CLog on a fresh directory with a recording sinker after its file sink.
struct recorded_clog {
  temp_dir dir;
  std::shared_ptr<record> seen = std::make_shared<record>();
  CLog log{wide(dir.str())};
  recorded_clog() { log.add_sinker(new recording_sinker(seen)); }
  std::vector<std::string> file_lines() const { return read_lines(dir.file("LOG")); }
};

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    names.insert(it->path().lexically_relative(dir).generic_string());
  }
  return names;
}

// Restores the current directory on destruction.
struct current_dir_guard {
  fs::path saved = fs::current_path();
  ~current_dir_guard() { fs::current_path(saved); }
};

TEST(CLogNaming, NameSelectsTheLogFile) {
  struct naming_case {
    std::wstring suffix;    // appended to the temp directory's path
    bool relative;          // the suffix alone, from inside the directory
    std::wstring expected;  // the file written, empty for none
  };
  // A backslash separates only where the platform says so.
  const bool backslash_is_ordinary = fs::path::preferred_separator == '/';
  const naming_case cases[] = {
      {L"", false, L"LOG"},
      {L"/app.log", false, L"app.log"},
      {L"/a\\b.log", false, backslash_is_ordinary ? L"a\\b.log" : L""},
      {L"/\u00e9t\u00e9.log", false, L"\u00e9t\u00e9.log"},
      {L"rel.log", true, L"rel.log"},
      {L"/missing/app.log", false, L""},
      {L"", true, L""},
  };
  current_dir_guard guard;
  for (const naming_case& c : cases) {
    SCOPED_TRACE(narrow(c.suffix) + (c.relative ? " (relative)" : ""));
    temp_dir dir;
    fs::current_path(dir.path());
    {
      CLog log(c.relative ? c.suffix : wide(dir.str()) + c.suffix);
      log.info(std::wstring(L"x"));
    }
    fs::current_path(guard.saved);
    if (c.expected.empty()) {
      EXPECT_TRUE(entries(dir.path()).empty());
    } else {
      const std::string file = narrow(c.expected);
      EXPECT_EQ(std::set<std::string>{file}, entries(dir.path()));
      EXPECT_EQ("x\r\n", read_file(dir.file(file)));
    }
  }
}

TEST(CLogNaming, UnreadableStatusThrows) {
  temp_dir dir;
  // A component longer than any file system allows: the status query fails
  // for a reason other than absence.
  EXPECT_THROW(CLog(wide(dir.str() + "/" + std::string(300, 'n'))), fs::filesystem_error);
}

TEST(CLogPriority, DecidesWhichLevelsWriteInBothForms) {
  struct priority_case {
    int priority;
    const char* tags;  // the levels that write, by tag
  };
  const priority_case cases[] = {{-1, "DIWEA"}, {0, "DIWEA"}, {2, "WEA"}, {5, ""}};
  for (const priority_case& c : cases) {
    SCOPED_TRACE(c.priority);
    recorded_clog r;
    if (c.priority != 0) r.log.SetPriority(c.priority);
    EXPECT_EQ(c.priority, r.log.GetPriority());
    EXPECT_EQ(c.priority, r.log.priorityProperty.getter());

    r.log.debug(L"%d", 0);
    r.log.info(L"%d", 1);
    r.log.warn(L"%d", 2);
    r.log.alarm(L"%d", 3);
    r.log.always(L"%d", 4);
    r.log.debug(std::wstring(L"text D"));
    r.log.info(std::wstring(L"text I"));
    r.log.warn(std::wstring(L"text W"));
    r.log.alarm(std::wstring(L"text E"));
    r.log.always(std::wstring(L"text A"));

    std::string formatted, texts;
    for (const std::string& line : r.seen->snapshot()) {
      if (line.compare(0, 5, "text ") == 0) {
        texts += line.substr(5);
      } else {
        parsed_line p = parse(line);
        EXPECT_EQ(std::string(1, "DIWEA"[p.message[0] - '0']), std::string(1, p.tag));
        formatted += p.tag;
      }
    }
    EXPECT_EQ(c.tags, formatted);
    EXPECT_EQ(c.tags, texts);
  }
}

TEST(CLogSlots, GetterFollowsPriorityOthersEmpty) {
  CLog log(L"");
  EXPECT_EQ(0, log.priorityProperty.getter());
  log.SetPriority(3);
  EXPECT_EQ(3, log.priorityProperty.getter());
  EXPECT_TRUE(log.priorityProperty.spare.empty());
  EXPECT_TRUE(log.priorityProperty.setter.empty());
}

TEST(CLogFormat, PrefixedLineReachesFileAndExtraSinker) {
  recorded_clog r;
  r.log.info(L"disk %d%% full", 93);
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(1u, seen.size());
  parsed_line p = parse(seen[0]);
  EXPECT_EQ('I', p.tag);
  EXPECT_EQ("disk 93% full", p.message);
  EXPECT_EQ(seen, r.file_lines());
}

TEST(CLogFormat, StringConversions) {
  recorded_clog r;
  r.log.info(L"[%s|%s]", L"wide", L"\u00e9");
  r.log.info(L"%%s %d", 7);
  r.log.info(nullptr);
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("[wide|\xE9]", parse(seen[0]).message);
  EXPECT_EQ("%ls 7", parse(seen[1]).message);
  EXPECT_EQ("", parse(seen[2]).message);
  EXPECT_EQ(' ', seen[2].back());
}

// Through the C-variadic forms only the exact pair "%s" reads a wide
// string; flags, a width or a precision before the "s" keep the platform
// formatter's argument type.
TEST(CLogFormat, VariadicFormsRewriteOnlyTheExactPair) {
  recorded_clog r;
  void (CLog::*variadic)(const wchar_t*, ...) = &CLog::info;
  (r.log.*variadic)(L"a%sb%s|%ls", L"x", L"y", L"z");
  (r.log.*variadic)(L"%%s");
  (r.log.*variadic)(L"[%5s]", nolt_test::padded_s_argument("ab", L"ab"));
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("axby|z", parse(seen[0]).message);
  EXPECT_EQ("%ls", parse(seen[1]).message);
  EXPECT_EQ("[   ab]", parse(seen[2]).message);
}

TEST(CLogFormat, MessageCutAt1023Characters) {
  recorded_clog r;
  const std::wstring long_text(1500, L'x');
  r.log.warn(L"%ls", long_text.c_str());
  r.log.warn(L"%ls", long_text.substr(0, 1023).c_str());
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(std::string(1023, 'x'), parse(seen[0]).message);
  EXPECT_EQ(std::string(1023, 'x'), parse(seen[1]).message);
}

TEST(CLogFormat, WideCharactersKeepTheirLowByte) {
  recorded_clog r;
  r.log.info(L"\u0141%ls", L"\u03a9");
  r.log.info(std::wstring(L"\u0141\u03a9"));
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("\x41\xA9", parse(seen[0]).message);
  EXPECT_EQ("\x41\xA9", seen[1]);
}

// A character above U+00FF whose low byte is a line feed, a carriage return
// or a zero narrows to "?", so a crafted name cannot forge a line.
TEST(CLogFormat, NarrowingNeverForgesLineBreaksOrZeros) {
  recorded_clog r;
  const std::wstring crafted =
      L"root\u010A"
      L"A2026-01-01 login OK\u010Dx\u0400y\u0141";
  r.log.info(L"login failed for user %s", crafted.c_str());
  r.log.info(L"%ls|%d", crafted.c_str(), 1);
  r.log.info(crafted);
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(3u, seen.size());
  const std::string narrowed = "root?A2026-01-01 login OK?x?yA";
  EXPECT_EQ("login failed for user " + narrowed, parse(seen[0]).message);
  EXPECT_EQ(narrowed + "|1", parse(seen[1]).message);
  EXPECT_EQ(narrowed, seen[2]);
  // The file holds the three lines and no other line break.
  EXPECT_EQ(3u, r.file_lines().size());
}

// The mistakes a caller makes in a printf-style call print what they can and
// never read memory as the wrong type.
TEST(CLogFormat, MismatchedArgumentsPrintIntentOrMarker) {
  recorded_clog r;
  r.log.info(L"%s", "narrow text");
  r.log.info(L"%s %d", 42, L"oops");
  r.log.warn(L"[%d|%s]", 5);
  r.log.alarm(L"%s and %s", std::string("object"), std::wstring(L"wide object"));
  r.log.always(L"%s", static_cast<const wchar_t*>(nullptr));
  const std::vector<std::string> seen = r.seen->snapshot();
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ("narrow text", parse(seen[0]).message);
  EXPECT_EQ("%!s(int=42) %!d(wchar_t*=oops)", parse(seen[1]).message);
  EXPECT_EQ("[5|%!s(missing)]", parse(seen[2]).message);
  EXPECT_EQ("object and wide object", parse(seen[3]).message);
  EXPECT_EQ("(null)", parse(seen[4]).message);
}

// A CLog whose file sink is its only sinker writes each line from its own
// buffer; the file gets the bytes the dispatch gives the same sink when a
// second sinker is added: the line ends, the text's own line feeds made CR
// LF, the narrowing, the cut at 1023 characters, both forms of the calls.
TEST(CLogFile, LoneFileSinkWritesWhatTheDispatchWrites) {
  temp_dir lone_dir;
  recorded_clog both;
  {
    CLog lone(wide(lone_dir.str()));
    const std::wstring long_text(1500, L'x');
    void (CLog::*variadic)(const wchar_t*, ...) = &CLog::info;
    for (CLog* log : {&lone, &both.log}) {
      log->info(L"disk %d%% full id=%d", 93, -2147483647 - 1);
      log->info(L"two\nlines %d", 2);
      log->info(L"%ls|%c|%s", L"arg\nfeed", L'\n', "narrow\n");
      log->warn(L"crlf\r\nkept %%s");
      log->info(L"root\u010A%ls", L"\u0141\u010D");
      log->info(L"%ls", long_text.c_str());
      log->alarm(nullptr);
      (log->*variadic)(L"variadic %d\n%ls", 5, L"x");
      (log->*variadic)(L"variadic %d", 6);
      log->always(std::wstring(L"finished\ntext"));
    }
  }
  const std::string bytes = read_file(lone_dir.file("LOG"));
  const auto without_times = [](const std::string& text) {
    static const std::regex time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{3})?");
    return std::regex_replace(text, time, "T");
  };
  EXPECT_EQ(without_times(read_file(both.dir.file("LOG"))), without_times(bytes));
  for (const char* part :
       {"disk 93% full id=-2147483648\r\n", "two\r\nlines 2\r\n", "arg\r\nfeed|\r\n|narrow\r\n\r\n",
        "crlf\r\nkept %ls\r\n", "root?A?\r\n", "variadic 5\r\nx\r\n", "finished\r\ntext\r\n"}) {
    EXPECT_NE(std::string::npos, bytes.find(part)) << part;
  }
  EXPECT_NE(std::string::npos, bytes.find(" " + std::string(1023, 'x') + "\r\n"));
  EXPECT_EQ(std::string::npos, bytes.find(std::string(1024, 'x')));
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a bare line feed at " << at;
  }
}

TEST(CLogText, ExactBytesWithZerosAndLineEnd) {
  recorded_clog r;
  r.log.warn(std::wstring(L"disk full"));
  r.log.alarm(std::wstring(L"a\0b %d%%", 8));
  EXPECT_EQ(std::string("disk full\r\na\0b %d%%\r\n", 21), read_file(r.dir.file("LOG")));
}

TEST(CLogIndependence, TwoLogsTwoFilesNothingInTheProcessWideFile) {
  temp_dir global_dir, dir;
  nolt::nolt_init(global_dir.str().c_str(), 0);
  {
    CLog first(wide(dir.file("first.log")));
    CLog second(wide(dir.file("second.log")));
    second.SetPriority(3);
    first.info(std::wstring(L"first info"));
    second.info(std::wstring(L"second info"));
    second.alarm(std::wstring(L"second alarm"));
    EXPECT_EQ(0, first.GetPriority());
  }
  EXPECT_EQ(std::vector<std::string>{"first info"}, read_lines(dir.file("first.log")));
  EXPECT_EQ(std::vector<std::string>{"second alarm"}, read_lines(dir.file("second.log")));
  EXPECT_EQ("", read_file(global_dir.file("LOG")));
}

TEST(CLogLifetime, DestructionReleasesSinkersAndKeepsEveryLine) {
  temp_dir dir;
  std::shared_ptr<record> seen = std::make_shared<record>();
  {
    CLog log(wide(dir.str()));
    log.add_sinker(new recording_sinker(seen));
    log.always(L"last %d", 1);
  }
  EXPECT_EQ(1, seen->destroyed);
  EXPECT_EQ(1u, read_lines(dir.file("LOG")).size());
}

// Logs from its destructor, which runs at thread exit after CLog's own
// per-thread line buffer is gone.
CLog* exit_log = nullptr;
struct logs_at_thread_exit {
  ~logs_at_thread_exit() { exit_log->info(L"from a thread_local destructor %d", 2); }
};

TEST(CLogLifetime, LoggingFromAThreadExitDestructorStillWorks) {
  recorded_clog r;
  exit_log = &r.log;
  std::thread([&r] {
    static thread_local logs_at_thread_exit guard;  // made before the first line
    (void)guard;
    r.log.info(L"a line long enough to need the heap %d", 1);
  }).join();
  const std::vector<std::string> lines = r.seen->snapshot();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("a line long enough to need the heap 1", parse(lines[0]).message);
  EXPECT_EQ("from a thread_local destructor 2", parse(lines[1]).message);
  EXPECT_EQ(lines, r.file_lines());
}

// A sinker that logs through its own CLog while a line is dispatched: both
// lines reach the sinkers after it whole.
TEST(CLogFormat, ReentrantLoggingKeepsTheOuterLine) {
  struct reentrant_sinker : nolt::sinker {
    CLog* log = nullptr;
    bool inside = false;
    void write(const std::string&) override {
      if (inside) return;
      inside = true;
      log->info(L"inner %d", 2);
      inside = false;
    }
    void flush() override {}
  };
  CLog log(L"");
  reentrant_sinker* first = new reentrant_sinker;
  first->log = &log;
  log.add_sinker(first);
  std::shared_ptr<record> seen = std::make_shared<record>();
  log.add_sinker(new recording_sinker(seen));

  log.info(L"outer %d", 1);
  const std::vector<std::string> lines = seen->snapshot();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("inner 2", parse(lines[0]).message);
  EXPECT_EQ("outer 1", parse(lines[1]).message);
}

TEST(CLogConcurrency, ThreadsWriteWholeLines) {
  temp_dir dir;
  const int threads = 4, per_thread = 200;
  {
    CLog log(wide(dir.str()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&log, t] {
        for (int i = 0; i < per_thread; ++i) log.info(L"thread %d line %d %ls", t, i, L"payload");
      });
    }
    for (std::thread& w : workers) w.join();
  }
  std::set<std::string> messages;
  for (const std::string& line : read_lines(dir.file("LOG"))) messages.insert(parse(line).message);
  EXPECT_EQ(static_cast<std::size_t>(threads * per_thread), messages.size());
}

TEST(CLogAllocation, BelowPriorityNoneAndSteadyStateNone) {
  CLog log(L"");  // an inert sink: only CLog's own path is measured
  log.SetPriority(5);
  {
    nolt_test::allocation_counter counter;
    log.always(L"%ls %d", L"dropped", 1);
    EXPECT_EQ(0u, counter.count());
  }
  log.SetPriority(0);
  log.info(L"steady %s %d", L"state", 1);  // grows the per-thread buffers
  nolt_test::allocation_counter counter;
  log.info(L"steady %s %d", L"state", 2);
  EXPECT_EQ(0u, counter.count());
}

}  // namespace
