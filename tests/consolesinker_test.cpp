/*
 * Checks what consolesinker writes, when it colours a line, and how it counts lines that its
 * stream refuses. Most tests give it a C stream on a temporary file and read the file back while
 * the stream is still open, so they pass only if the sink flushes each line. The others use
 * captured standard streams or, on POSIX, a pseudo-terminal, because automatic colouring depends
 * on what the stream is connected to.
 */
#include <nolt/consolesinker.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nolt/logger.h>

#include "support/files.h"
#include "support/posix.h"
#include "support/temp_dir.h"

#if NOLT_TEST_POSIX
#  include <fcntl.h>
#  include <stdlib.h>
#endif

namespace {

using nolt::console_colours;
using nolt::consolesinker;

// A file the sink writes through a C stream of the test's own.
struct stream_file {
  // Members are built in this order: the path needs the directory and the stream needs the path.
  // The destructor body closes the stream before the directory goes.
  nolt_test::temp_dir dir;
  std::string path = dir.file("console.txt");
  // Binary mode keeps line ends as written, so the tests can compare exact bytes.
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ~stream_file() {
    if (stream != nullptr) std::fclose(stream);
  }
  std::string text() { return nolt_test::read_file(path); }
};

TEST(ConsoleSinker, WritesEachLineWithLfThroughTheLogger) {
  stream_file f;
  ASSERT_NE(nullptr, f.stream);
  nolt::logger log;
  auto* sink = new consolesinker(f.stream, "test stream", console_colours::never);
  log.add_sinker(sink);
  // The percent sign must come out unchanged, since the text is not a format.
  log(1, "first")(2, "second 100%");
  EXPECT_EQ("first\nsecond 100%\n", f.text());  // flushed before the call returns
  EXPECT_FALSE(sink->colours());
  const nolt::sink_status s = sink->status();
  EXPECT_TRUE(s.writing);
  EXPECT_EQ("test stream", s.destination);
  EXPECT_EQ(0u, s.dropped_total);
}

TEST(ConsoleSinker, ColoursByLevelAroundTheWholeLine) {
  struct colour_case {
    int level;
    const char* expected;
  };
  // The colour code comes before the text and the reset before the line feed: level 2 gives
  // ESC[33m, line, ESC[0m, LF. Levels outside 0 to 4 stay plain even when colours are always on.
  const colour_case cases[] = {{0, "\x1b[36mline\x1b[0m\n"},
                               {1, "\x1b[32mline\x1b[0m\n"},
                               {2, "\x1b[33mline\x1b[0m\n"},
                               {3, "\x1b[31mline\x1b[0m\n"},
                               {4, "\x1b[1mline\x1b[0m\n"},
                               {5, "line\n"},
                               {-1, "line\n"}};
  for (const colour_case& c : cases) {
    SCOPED_TRACE(c.level);
    stream_file f;
    nolt::logger log;
    // Lowers the threshold so that the level -1 case reaches the sink.
    log.set_minlevel(-1);
    log.add_sinker(new consolesinker(f.stream, "test stream", console_colours::always));
    log(c.level, "line");
    EXPECT_EQ(c.expected, f.text());
  }
  stream_file f;
  consolesinker sink(f.stream, "test stream", console_colours::always);
  sink.write("no level, no colour");
  EXPECT_EQ("no level, no colour\n", f.text());
}

TEST(ConsoleSinker, StandardStreams) {
  testing::internal::CaptureStdout();
  {
    consolesinker out(nolt::console_stream::standard_output);
    EXPECT_FALSE(out.colours());  // captured: not a terminal
    EXPECT_EQ("standard output", out.status().destination);
    out.write_with_level(2, "to stdout");
  }
  EXPECT_EQ("to stdout\n", testing::internal::GetCapturedStdout());

  testing::internal::CaptureStderr();
  {
    // With no stream named, the sink writes to standard error.
    consolesinker err;
    EXPECT_EQ("standard error", err.status().destination);
    err.write_with_level(3, "to stderr");
  }
  EXPECT_EQ("to stderr\n", testing::internal::GetCapturedStderr());
}

TEST(ConsoleSinker, LinesTheStreamRefusesAreCountedAndReportedOncePerRun) {
  stream_file f;
  std::fclose(f.stream);
  // Stored back in f, so its destructor closes this stream and not the one already closed.
  f.stream = std::fopen(f.path.c_str(), "rb");  // a stream that takes no output
  ASSERT_NE(nullptr, f.stream);
  consolesinker sink(f.stream, "read-only stream", console_colours::never);

  testing::internal::CaptureStderr();
  sink.write("lost 1");
  sink.write("lost 2");
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, reported.find("nolt: read-only stream: ")) << reported;
  // Two lines are lost but one line feed is reported: the first failure of a run is announced and
  // the second is only counted.
  EXPECT_EQ(1, std::count(reported.begin(), reported.end(), '\n')) << reported;
  nolt::sink_status s = sink.status();
  EXPECT_FALSE(s.writing);
  EXPECT_FALSE(s.reason.empty());
  EXPECT_EQ(2u, s.dropped);
  EXPECT_EQ(2u, s.dropped_total);

  // The same stream, writable again: the next line ends the run.
  ASSERT_EQ(f.stream, std::freopen(f.path.c_str(), "ab", f.stream));
  // freopen gave back the same FILE pointer, so the one the sink was built with is still valid.
  sink.write("kept");
  s = sink.status();
  EXPECT_TRUE(s.writing);
  // dropped covers the current run and returns to 0 with the first line written, while
  // dropped_total keeps the 2 lost earlier.
  EXPECT_EQ(0u, s.dropped);
  EXPECT_EQ(2u, s.dropped_total);
  EXPECT_EQ("kept\n", f.text());
}

TEST(ConsoleSinker, LinesFromManyThreadsArriveWhole) {
  stream_file f;
  consolesinker sink(f.stream, "test stream", console_colours::always);
  const int threads = 4;
  const int lines = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    // Captures t by value because the loop goes on changing it. It is also the level, so the four
    // writers use the coloured levels 0 to 3.
    writers.emplace_back([&sink, t] {
      for (int i = 0; i < lines; ++i) {
        sink.write_with_level(t, "writer " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (std::thread& w : writers) w.join();
  const std::string all = f.text();
  // Matches a line only with its colour, text, reset and line feed together, so a line broken up
  // by another thread is not counted.
  const std::regex whole("\x1b\\[[0-9;]+mwriter ([0-9]) line ([0-9]+)\x1b\\[0m\n");
  std::vector<int> next(threads, 0);
  int count = 0;
  for (std::sregex_iterator it(all.begin(), all.end(), whole), end; it != end; ++it) {
    const int t = std::stoi((*it)[1]);
    // Lines of different writers may mix, but each writer's own numbers must come in order from 0.
    EXPECT_EQ(next[t]++, std::stoi((*it)[2]));
    ++count;
  }
  EXPECT_EQ(threads * lines, count);
  // The 2000 matches leave no room for stray pieces: there are also exactly 2000 line feeds.
  EXPECT_EQ(static_cast<std::size_t>(threads * lines),
            static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')));
}

#if NOLT_TEST_POSIX
// Sets NO_COLOR for a test and puts it back as it was.
class no_color_env {
 public:
  no_color_env() {
    // The value is copied because the string getenv returns may change once the variable is set
    // again. had_ tells an unset variable from an empty one.
    const char* value = std::getenv("NO_COLOR");
    had_ = value != nullptr;
    if (had_) saved_ = value;
  }
  ~no_color_env() { set(had_ ? saved_.c_str() : nullptr); }
  void set(const char* value) {
    // Null removes the variable, which differs from setting it to an empty string.
    if (value == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      setenv("NO_COLOR", value, 1);
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};
#endif

// A terminal turns colours on in the automatic mode unless NO_COLOR is set
// to something; a plain file never does.
TEST(ConsoleSinker, AutomaticColoursFollowTheTerminalAndNoColor) {
  stream_file f;
  EXPECT_FALSE(consolesinker(f.stream, "file", console_colours::automatic).colours());
  EXPECT_TRUE(consolesinker(f.stream, "file", console_colours::always).colours());

  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  // Opens the master side of a pseudo-terminal; O_NOCTTY keeps it from becoming the controlling
  // terminal. grantpt and unlockpt must succeed before the other side can be opened by name.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  std::FILE* terminal = std::fopen(ptsname(master), "w");
  ASSERT_NE(nullptr, terminal);

  no_color_env no_color;
  struct no_color_case {
    const char* value;  // null: unset
    bool colours;
  };
  // An empty NO_COLOR counts as unset. With "1" only the automatic mode loses its colours, as
  // always and never ignore the variable.
  const no_color_case cases[] = {{nullptr, true}, {"", true}, {"1", false}};
  for (const no_color_case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    no_color.set(c.value);
    EXPECT_EQ(c.colours, consolesinker(terminal, "terminal", console_colours::automatic).colours());
    EXPECT_FALSE(consolesinker(terminal, "terminal", console_colours::never).colours());
    EXPECT_TRUE(consolesinker(terminal, "terminal", console_colours::always).colours());
  }

  // The last case left NO_COLOR at "1", which would suppress the colours expected below.
  no_color.set(nullptr);
  consolesinker(terminal, "terminal", console_colours::automatic)
      .write_with_level(2, "on the terminal");
  char buffer[64] = {};
  // Reads one byte less than the zeroed buffer holds, so the text stays terminated.
  const ssize_t got = read(master, buffer, sizeof buffer - 1);
  ASSERT_GT(got, 0);
  // Compares only the start, because a terminal may turn the final line feed into CR LF.
  EXPECT_EQ(0, std::string(buffer).find("\x1b[33mon the terminal\x1b[0m"));
  std::fclose(terminal);
  close(master);
#endif
}

}  // namespace
