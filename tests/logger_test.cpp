// The logger: threshold, dispatch order, ownership of sinkers, errors.

#include "nolt/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "support/recording_sinker.h"

namespace {

using nolt_test::record;
using nolt_test::recording_sinker;

// Notes "<name>:<line>" for each line and "~<name>" for its destruction in
// one shared journal, so order across sinkers shows. Throws from write()
// while `throwing` is set.
struct journal {
  std::vector<std::string> entries;
  bool throwing = false;
};

class journal_sinker : public nolt::sinker {
 public:
  journal_sinker(journal& into, std::string sinker_name, bool throws = false)
      : j(into), name(std::move(sinker_name)), thrower(throws) {}
  ~journal_sinker() override { j.entries.push_back("~" + name); }
  void write(const std::string& line) override {
    if (thrower && j.throwing) throw std::runtime_error("sink failed");
    j.entries.push_back(name + ":" + line);
  }
  void flush() override {}

 private:
  journal& j;
  std::string name;
  bool thrower;
};

// Counts the non-empty lines it receives, without allocating.
class counting_sinker : public nolt::sinker {
 public:
  explicit counting_sinker(std::size_t& count) : lines(count) {}
  void write(const std::string& line) override { lines += line.empty() ? 0 : 1; }
  void flush() override {}

 private:
  std::size_t& lines;
};

TEST(Logger, ThresholdPassesLevelsAtOrAboveIt) {
  struct threshold_case {
    int threshold;
    int level;
    bool passes;
  };
  const threshold_case cases[] = {
      {0, 0, true},
      {0, -1, false},
      {0, 7, true},
      {2, 2, true},
      {2, 1, false},
      {5, 4, false},
      {5, 5, true},
      {-3, -3, true},
      {INT_MIN, INT_MIN, true},
      {INT_MAX, INT_MAX - 1, false},
  };
  for (const threshold_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.level);
    auto r = std::make_shared<record>();
    nolt::logger log;
    log.add_sinker(new recording_sinker(r));
    log.set_minlevel(c.threshold);
    EXPECT_EQ(c.threshold, log.get_minlevel());
    log(c.level, "line");
    EXPECT_EQ(c.passes ? 1u : 0u, r->snapshot().size());
  }
}

TEST(Logger, NewLoggerHasThresholdZeroAndAcceptsLinesWithoutSinkers) {
  nolt::logger log;
  EXPECT_EQ(0, log.get_minlevel());
  log(0, "nobody listens")(4, "");
  log.set_logpath("");
  log.set_logpath(nullptr);
}

TEST(Logger, SinkersGetEachLineInOrderAndChainedCallsDispatchInTurn) {
  journal j;
  {
    nolt::logger log;
    log.add_sinker(new journal_sinker(j, "a"));
    log.add_sinker(new journal_sinker(j, "b"));
    log(1, "first")(2, "second")(-1, "dropped")(3, "");
  }
  const std::vector<std::string> expected = {"a:first", "b:first", "a:second", "b:second",
                                             "a:",      "b:",      "~a",       "~b"};
  EXPECT_EQ(expected, j.entries);
}

TEST(Logger, AThrowingSinkerStopsThatLineOnly) {
  journal j;
  nolt::logger log;
  log.add_sinker(new journal_sinker(j, "a"));
  log.add_sinker(new journal_sinker(j, "t", true));
  log.add_sinker(new journal_sinker(j, "c"));
  j.throwing = true;
  EXPECT_THROW(log(1, "lost"), std::runtime_error);
  j.throwing = false;
  log(1, "next");
  const std::vector<std::string> expected = {"a:lost", "a:next", "t:next", "c:next"};
  EXPECT_EQ(expected, j.entries);
}

TEST(Logger, DestroysEachSinkerOnceFirstAddedFirst) {
  journal j;
  {
    nolt::logger log;
    journal_sinker* a = new journal_sinker(j, "a");
    log.add_sinker(a);
    log.add_sinker(nullptr);
    log.add_sinker(new journal_sinker(j, "b"));
    log.add_sinker(a);  // already held: ignored
    log.add_sinker(new journal_sinker(j, "c"));
    log(1, "x");
  }
  const std::vector<std::string> expected = {"a:x", "b:x", "c:x", "~a", "~b", "~c"};
  EXPECT_EQ(expected, j.entries);
}

// A sinker added to a second logger (or CLog) is shared by both, not owned
// twice: each logger writes to it, and it is destroyed once, with the last.
TEST(Logger, SinkerAddedToTwoLoggersIsSharedAndDestroyedOnce) {
  journal j;
  {
    nolt::logger first;
    journal_sinker* shared = new journal_sinker(j, "s");
    first.add_sinker(shared);
    {
      nolt::logger second;
      second.add_sinker(shared);
      second.add_sinker(new journal_sinker(j, "t"));
      first(1, "one");
      second(1, "two");
    }
    first(1, "three");
  }
  const std::vector<std::string> expected = {"s:one", "s:two", "t:two", "~t", "s:three", "~s"};
  EXPECT_EQ(expected, j.entries);
}

TEST(Logger, AddSinkerDestroysTheSinkerWhenItRunsOutOfMemory) {
  if (!nolt_test::counting_allocations) GTEST_SKIP() << "allocations are not counted here";
  // Each allocation in turn fails (the shared pointer's count, the entry
  // that lets other loggers share the sinker, the list's growth), until
  // add_sinker makes none that fails.
  std::size_t failing = 1;
  for (;; ++failing) {
    SCOPED_TRACE(failing);
    journal j;
    nolt::logger log;
    log.add_sinker(new journal_sinker(j, "kept"));
    journal_sinker* doomed = new journal_sinker(j, "doomed");
    bool threw = false;
    {
      nolt_test::allocation_failure fail(failing);
      try {
        log.add_sinker(doomed);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    log(1, "after");
    if (!threw) break;
    const std::vector<std::string> expected = {"~doomed", "kept:after"};
    EXPECT_EQ(expected, j.entries);
  }
  EXPECT_LE(3u, failing);
}

TEST(Logger, BelowThresholdNeitherAllocatesNorCalls) {
  std::size_t lines = 0;
  nolt::logger log;
  log.add_sinker(new counting_sinker(lines));
  log.set_minlevel(3);
  const std::string line(200, 'x');
  nolt_test::allocation_counter counter;
  for (int i = 0; i < 1000; ++i) log(2, line);
  if (nolt_test::counting_allocations) {
    EXPECT_EQ(0u, counter.count());
  }
  EXPECT_EQ(0u, lines);
}

TEST(Logger, PassingLinesDoNotAllocateInSteadyState) {
  std::size_t lines = 0;
  nolt::logger log;
  log.add_sinker(new counting_sinker(lines));
  log.add_sinker(new counting_sinker(lines));
  const std::string line(300, 'x');
  const std::string shorter(100, 'y');
  log(1, line);  // the thread's copy buffer grows once
  nolt_test::allocation_counter counter;
  for (int i = 0; i < 1000; ++i) log(1, i % 2 ? line : shorter);
  if (nolt_test::counting_allocations) {
    EXPECT_EQ(0u, counter.count());
  }
  EXPECT_EQ(2002u, lines);
}

// Dispatches a line of its own through `inner` from within write().
class nesting_sinker : public nolt::sinker {
 public:
  nesting_sinker(nolt::logger& to, std::string text) : inner(to), line(std::move(text)) {}
  void write(const std::string&) override { inner(1, line); }
  void flush() override {}

 private:
  nolt::logger& inner;
  std::string line;
};

// A sinker that reports each line it cannot deliver through the logger that
// gave it the line, and can deliver none: without a bound the reports would
// recurse until the stack runs out. Past a depth they are dropped, counted
// and reported once; the line that started it and lines logged later reach
// the other sinkers.
TEST(Logger, SinkerLoggingIntoItsOwnLoggerStopsAtADepth) {
  auto seen = std::make_shared<record>();
  nolt::logger log;
  log.add_sinker(new nesting_sinker(log, "could not deliver a line"));
  log.add_sinker(new recording_sinker(seen));
  const std::uint64_t refused = nolt::nolt_refused_lines();
  testing::internal::CaptureStderr();
  log(1, "first");
  log(1, "second");
  const std::string reported = testing::internal::GetCapturedStderr();
  // One line dropped at the depth for each line logged.
  EXPECT_EQ(refused + 2, nolt::nolt_refused_lines());

  const std::vector<std::string> lines = seen->snapshot();
  ASSERT_LE(2u, lines.size());
  ASSERT_GE(64u, lines.size());
  EXPECT_EQ("second", lines.back());
  EXPECT_EQ(0u, reported.find("nolt: ")) << reported;
  EXPECT_EQ(reported.find('\n') + 1, reported.size()) << reported;
}

TEST(Logger, NestedDispatchOnOneThreadKeepsBothLines) {
  auto outer_seen = std::make_shared<record>();
  auto inner_seen = std::make_shared<record>();
  nolt::logger inner;
  inner.add_sinker(new recording_sinker(inner_seen));
  nolt::logger outer;
  outer.add_sinker(new nesting_sinker(inner, std::string(500, 'i')));
  outer.add_sinker(new recording_sinker(outer_seen));
  const std::string long_line(100000, 'o');  // past what the copy buffer keeps
  outer(1, "outer")(1, long_line)(1, "outer again");
  const std::vector<std::string> expected_outer = {"outer", long_line, "outer again"};
  EXPECT_EQ(expected_outer, outer_seen->snapshot());
  EXPECT_EQ(std::vector<std::string>(3, std::string(500, 'i')), inner_seen->snapshot());
}

// Dispatches from its destructor, which runs at thread exit after the
// logger's own per-thread state is gone.
nolt::logger* exit_logger = nullptr;
struct logs_at_thread_exit {
  ~logs_at_thread_exit() { (*exit_logger)(1, "from a thread_local destructor"); }
};

TEST(Logger, DispatchFromAThreadExitDestructorStillWorks) {
  auto r = std::make_shared<record>();
  nolt::logger log;
  log.add_sinker(new recording_sinker(r));
  exit_logger = &log;
  std::thread([&log] {
    static thread_local logs_at_thread_exit guard;  // made before the first dispatch
    (void)guard;
    log(1, "a line long enough to need the heap");
  }).join();
  const std::vector<std::string> expected = {"a line long enough to need the heap",
                                             "from a thread_local destructor"};
  EXPECT_EQ(expected, r->snapshot());
}

TEST(Logger, ConcurrentDispatchDeliversWholeLines) {
  auto r = std::make_shared<record>();
  nolt::logger log;
  log.add_sinker(new recording_sinker(r));
  const int threads = 4;
  const int per_thread = 500;
  std::atomic<bool> done(false);
  std::thread toggler([&] {
    while (!done.load()) {
      log.set_minlevel(0);
      log.set_minlevel(1);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&log, t] {
      const std::string line(64 + t, static_cast<char>('a' + t));
      for (int i = 0; i < per_thread; ++i) log(1, line);
    });
  }
  for (std::thread& w : writers) w.join();
  done = true;
  toggler.join();
  const std::vector<std::string> lines = r->snapshot();
  EXPECT_EQ(static_cast<std::size_t>(threads * per_thread), lines.size());
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 64u);
    const int t = static_cast<int>(line.size()) - 64;
    ASSERT_LT(t, threads);
    ASSERT_EQ(std::string(line.size(), static_cast<char>('a' + t)), line);
  }
}

}  // namespace
