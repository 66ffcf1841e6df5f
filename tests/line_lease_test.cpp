// Re-entry on one thread: a sinker that logs again from write() goes on; a
// signal handler that logs while the thread is inside a logging call has its
// line dropped, counted and reported, and the interrupted line is intact.

#include "core/line_lease.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nolt/clog.h>
#include <nolt/logger.h>

#include "support/files.h"
#include "support/posix.h"
#include "support/temp_dir.h"
#include "support/text.h"

#if NOLT_TEST_POSIX
#  include <sys/syscall.h>
#  include <sys/time.h>
#endif

namespace {

using nolt::core::line_lease;
namespace platform = nolt::platform;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Keeps lines in fixed slots, taking no lock and allocating nothing, so a
// signal handler may reach it while it is inside write(). Calls `inside` (if
// set) from write() before it stores the line.
class slot_sinker : public nolt::sinker {
 public:
  static const int capacity = 1 << 15;
  static const std::size_t width = 600;

  void (*inside)() = nullptr;

  void write(const std::string& line) override {
    if (inside != nullptr) inside();
    const int at = used.fetch_add(1);
    if (at >= capacity) return;
    const std::size_t n = line.size() < width - 1 ? line.size() : width - 1;
    std::memcpy(slots[at], line.data(), n);
    slots[at][n] = '\0';
  }
  void flush() override {}

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    const int n = used.load() < capacity ? used.load() : capacity;
    for (int i = 0; i < n; ++i) all.emplace_back(slots[i]);
    return all;
  }

 private:
  std::atomic<int> used{0};
  char slots[capacity][width];
};

// The logger the handler below logs through; set by each test. The line is
// short enough for a string to hold it without allocating, so the only
// allocation a handler could make is the library's.
nolt::logger* handler_logger = nullptr;

extern "C" void log_from_handler(int) {
  if (handler_logger != nullptr) (*handler_logger)(1, std::string("handler line"));
}

struct handler_installed {
  int signal;
  void (*previous)(int);
  explicit handler_installed(int s) : signal(s), previous(std::signal(s, log_from_handler)) {}
  ~handler_installed() {
    std::signal(signal, previous);
    handler_logger = nullptr;
  }
};

// A signal raised from a sinker's write() is a call from inside a sinker:
// its line goes on, like that of a sinker that logs again, and the line being
// written is whole.
TEST(LineLease, SignalRaisedInsideASinkerLogsOnWithTheOuterLineWhole) {
  CLog log(L"");
  slot_sinker* sink = new slot_sinker;
  log.add_sinker(sink);
  static slot_sinker* raising = nullptr;
  raising = sink;
  sink->inside = [] {
    raising->inside = nullptr;
    std::raise(SIGTERM);
  };
  handler_installed installed(SIGTERM);
  handler_logger = &log;

  const std::wstring long_text(300, L'x');
  log.info(L"outer %d %ls", 1, long_text.c_str());

  const std::vector<std::string> lines = sink->lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("handler line", lines[0]);
  EXPECT_TRUE(ends_with(lines[1], "outer 1 " + std::string(300, 'x'))) << lines[1];
}

// Where a signal handler interrupts the library's own work (CLog's
// formatting, the logger's copy, the file sink's write, each shown here by
// holding its slot as that code does), a line that needs the same slot is
// dropped without touching it; the first drop is reported.
TEST(LineLease, CallInterruptingTheLibraryIsDroppedCountedAndReported) {
  CLog log(L"");
  slot_sinker* sink = new slot_sinker;
  log.add_sinker(sink);
  const std::uint64_t before = nolt::nolt_refused_lines();

  testing::internal::CaptureStderr();
  {
    line_lease formatting(platform::clog_line_slot);
    ASSERT_TRUE(formatting.reused());
    formatting.text() = "the interrupted line";
    log.info(L"dropped %d", 1);
    // Finished text needs no CLog line: it goes on, the formatting unharmed.
    log.info(std::wstring(L"finished text"));
    EXPECT_EQ("the interrupted line", formatting.text());
  }
  {
    line_lease copying(platform::dispatch_copy_slot);
    copying.text() = "the interrupted copy";
    log.info(L"dropped %d", 2);
    log(1, "dropped 3");
    EXPECT_EQ("the interrupted copy", copying.text());
  }
  const std::string reported = testing::internal::GetCapturedStderr();

  EXPECT_EQ(std::vector<std::string>{"finished text"}, sink->lines());
  EXPECT_EQ(before + 3, nolt::nolt_refused_lines());
  if (before == 0) {
    EXPECT_EQ(0u, reported.find("nolt: ")) << reported;
    EXPECT_EQ(reported.find('\n') + 1, reported.size()) << "reported more than once: " << reported;
  }

  log.info(L"after %d", 4);
  ASSERT_EQ(2u, sink->lines().size());
  EXPECT_TRUE(ends_with(sink->lines()[1], "after 4"));

  // The file sink's line slot calls out to nothing: taken again on one
  // thread, even inside a sinker, it was interrupted.
  struct file_sink_like : nolt::sinker {
    bool interrupted = false;
    void write(const std::string&) override {
      line_lease outer(platform::joined_line_slot);
      line_lease again(platform::joined_line_slot);
      interrupted = !outer.refused() && again.refused();
    }
    void flush() override {}
  };
  file_sink_like* joined = new file_sink_like;
  log.add_sinker(joined);
  log.info(L"line");
  EXPECT_TRUE(joined->interrupted);
}

// The file sink's append marks its thread, since it calls out to nothing: a
// line that reaches the sink while the mark is held (a signal handler that
// interrupted the append) is dropped and counted, whichever way it came.
TEST(LineLease, LineReachingAFileSinkInsideItsAppendIsDropped) {
  nolt_test::temp_dir dir;
  CLog log(nolt_test::wide(dir.str()));
  log.info(L"before %d", 1);
  const std::uint64_t before = nolt::nolt_refused_lines();
  testing::internal::CaptureStderr();
  {
    const nolt::core::append_mark interrupted;
    ASSERT_FALSE(interrupted.refused());
    log.info(L"dropped %d", 2);
    log(1, "dropped 3");
    log.info(std::wstring(L"dropped 4"));
    log(1, "dropped\n5");
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(before + 4, nolt::nolt_refused_lines());
  log.info(L"after %d", 6);
  const std::vector<std::string> lines = nolt_test::read_lines(dir.file("LOG"));
  ASSERT_EQ(2u, lines.size());
  EXPECT_TRUE(ends_with(lines[0], " before 1")) << lines[0];
  EXPECT_TRUE(ends_with(lines[1], " after 6")) << lines[1];
}

#if NOLT_TEST_POSIX
// The timer's signal is the process's: any thread that does not block it may
// take it. A CLog made with it blocked gives the file sink's worker a mask
// that blocks it, so the handler always interrupts the logging thread.
std::unique_ptr<CLog> clog_blocking_alarm_in_its_worker(const std::wstring& name) {
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  std::unique_ptr<CLog> log(new CLog(name));
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  return log;
}

const int timer_lines = 20000;

// Logs timer_lines lines through `log` while a timer signal every 50 µs logs
// through the same logger from its handler.
void log_under_timer_signals(CLog& log) {
  handler_installed installed(SIGALRM);
  handler_logger = &log;
  itimerval every = {{0, 50}, {0, 50}};
  ASSERT_EQ(0, ::setitimer(ITIMER_REAL, &every, nullptr));
  for (int i = 0; i < timer_lines; ++i) log.info(L"thread line %d of %ls", i, L"the loop");
  itimerval stop = {{0, 0}, {0, 0}};
  ASSERT_EQ(0, ::setitimer(ITIMER_REAL, &stop, nullptr));
}

// Every line of the thread once, whole and in order; the handler's lines
// whole.
void expect_thread_lines_whole(const std::vector<std::string>& lines) {
  int next = 0, from_handler = 0;
  for (const std::string& line : lines) {
    if (line == "handler line") {
      ++from_handler;
      continue;
    }
    ASSERT_TRUE(ends_with(line, " thread line " + std::to_string(next) + " of the loop")) << line;
    ++next;
  }
  EXPECT_EQ(timer_lines, next);
  std::printf("handler lines kept: %d\n", from_handler);
}

// A timer signal whose handler logs through the same CLog, many times while
// the thread logs through it into a sinker of its own.
TEST(LineLease, TimerSignalsLoggingWhileTheThreadLogs) {
  std::unique_ptr<CLog> log = clog_blocking_alarm_in_its_worker(L"");
  slot_sinker* sink = new slot_sinker;
  log->add_sinker(sink);
  log->info(L"warm %d", 0);  // grows the buffers before the timer starts
  log_under_timer_signals(*log);
  std::vector<std::string> lines = sink->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(ends_with(lines.front(), "warm 0"));
  lines.erase(lines.begin());
  expect_thread_lines_whole(lines);
}

// The same with the CLog's file sink as its only sinker, whose lines go from
// the CLog's own buffer to the file: the handler's lines, which reach the
// same sink through the logger, never deadlock or tear the thread's lines.
TEST(LineLease, TimerSignalsLoggingIntoALoneFileSink) {
  nolt_test::temp_dir dir;
  std::unique_ptr<CLog> log = clog_blocking_alarm_in_its_worker(nolt_test::wide(dir.str()));
  log_under_timer_signals(*log);
  log.reset();
  expect_thread_lines_whole(nolt_test::read_lines(dir.file("LOG")));
}

// A signal sent to the process never runs its handler on a thread the
// library started (the file sink's worker, here): with the application's
// only other thread blocking it, the signal stays pending until that thread
// unblocks it, and the handler then runs there.
std::atomic<long> handled_on{0};
extern "C" void note_handling_thread(int) { handled_on = static_cast<long>(::syscall(SYS_gettid)); }

TEST(LibraryThreads, NeverRunTheApplicationsSignalHandlers) {
  nolt_test::temp_dir dir;
  CLog log(nolt_test::wide(dir.str()));  // starts the sink's worker thread
  log.info(L"started %d", 1);
  struct sigaction action = {}, previous = {};
  action.sa_handler = note_handling_thread;
  ASSERT_EQ(0, ::sigaction(SIGUSR2, &action, &previous));
  sigset_t only, old;
  sigemptyset(&only);
  sigaddset(&only, SIGUSR2);
  ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &only, &old));
  ASSERT_EQ(0, ::kill(::getpid(), SIGUSR2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, handled_on.load()) << "the handler ran on a library thread";
  ASSERT_EQ(0, ::pthread_sigmask(SIG_SETMASK, &old, nullptr));  // delivered here
  EXPECT_EQ(static_cast<long>(::syscall(SYS_gettid)), handled_on.load());
  ::sigaction(SIGUSR2, &previous, nullptr);
}
#endif

}  // namespace
