// fork() while threads log, as pre-forking servers do: the child keeps
// logging with its own thread tag, rolls its file over (its own worker),
// and exits and destroys its logger without hanging on a lock or a thread
// of the parent. Also nolt_init with a directory name that is not UTF-8,
// which must reach the file system unchanged.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/clog.h>
#include <nolt/global_logger.h>
#include <nolt/lines.h>

#include "support/files.h"
#include "support/hooks.h"
#include "support/log_check.h"
#include "support/numbered_lines.h"
#include "support/posix.h"
#include "support/temp_dir.h"
#include "support/text.h"

#if NOLT_TEST_POSIX
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace {

#if NOLT_TEST_POSIX

using nolt_test::line_id;

// Waits for `pid` at most `limit`; kills it when it hangs. Returns its exit
// code, or -1 for a child that hung or did not exit normally.
int wait_bounded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

const int child_lines = 400;

// In the child: logs its lines (run `run`, writer 0) through `log`, then
// destroys it. Returns the exit code.
int child_work(std::unique_ptr<CLog>& log, int run) {
  for (int seq = 0; seq < child_lines; ++seq) {
    const std::string payload = nolt_test::make_payload(line_id{run, 0, seq}, 900);
    log->info(L"%ls", nolt_test::wide(payload).c_str());
  }
  log.reset();
  return 0;
}

// The thread tag a line of process `pid`'s main thread carries.
std::string tag_of(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(pid));
  const std::string all = text;
  return all.size() > 4 ? all.substr(all.size() - 4) : all;
}

#  if defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#      define NOLT_SANITIZER_FORK_UNSAFE 1
#    endif
#  endif

TEST(Fork, ChildOfALoggingProcessLogsRollsOverAndExits) {
#  ifdef NOLT_SANITIZER_FORK_UNSAFE
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe: a child forked while other "
                  "threads allocate can hang in malloc";
#  endif
  nolt_test::temp_dir dir;
  nolt::filesinker::options options;
  options.rollover_size = 64 * 1024;
  options.backup_limit = 999;
  std::unique_ptr<CLog> log(new CLog(nolt_test::wide(dir.str()), options));
  const int writers = 4;
  const long parent_lines = 3000;
  std::atomic<int> running(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (long seq = 0; seq < parent_lines; ++seq) {
        log->warn(
            nolt_test::wide(nolt_test::make_payload(line_id{0, w, static_cast<int>(seq)}, 150)));
        if (seq % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      --running;
    });
  }
  const int forks = 25;
  std::vector<std::pair<int, pid_t>> children;
  for (int run = 1; run <= forks && running.load() > 0; ++run) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(child_work(log, run));
    children.emplace_back(run, pid);
    EXPECT_EQ(0, wait_bounded(pid, std::chrono::seconds(20)))
        << "child " << run << " hung or failed";
  }
  for (std::thread& t : threads) t.join();
  log.reset();
  ASSERT_GE(children.size(), 5u);

  // The parent's lines: each once, whole, in order; backups without gaps.
  std::set<int> runs{0};
  nolt_test::check_numbered_log(dir.str(), runs, writers, parent_lines, 999, 1, true);
  // Each child's lines: all there, once, with the child's own thread tag.
  std::vector<std::string> files{dir.file("LOG")};
  for (int n = 1; n <= 999; ++n) {
    const std::string name = dir.file("LOG." + std::to_string(n));
    if (boost::filesystem::exists(name)) files.push_back(name);
  }
  std::map<int, int> seen;
  for (const std::string& file : files) {
    for (const std::string& line : nolt_test::read_lines(file)) {
      line_id id;
      std::size_t prefix = 0;
      if (!nolt_test::parse_payload(line, id, prefix) || id.run == 0) continue;
      ++seen[id.run];
      const std::string head = line.substr(0, prefix);
      const std::string::size_type space = head.rfind(' ', head.size() - 2);
      const std::string tag = head.substr(space + 1, head.size() - space - 2);
      for (const auto& child : children) {
        if (child.first == id.run) {
          EXPECT_EQ(tag_of(child.second), tag) << "run " << id.run;
        }
      }
    }
  }
  for (const auto& child : children) {
    EXPECT_EQ(child_lines, seen[child.first]) << "child " << child.first;
  }
}

// A writer that outruns a slow rollover waits for it; a child forked then
// inherits that wait's bookkeeping and must still destroy its sink.
TEST(Fork, ChildForkedWhileAWriterWaitsForARolloverDestroysItsSink) {
#  ifdef NOLT_SANITIZER_FORK_UNSAFE
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe: a child forked while other "
                  "threads allocate can hang in malloc";
#  endif
  nolt_test::temp_dir dir;
  nolt_test::hook_guard hooks;
  hooks->delay_ms = 300;  // before the copy and before the truncation
  nolt::filesinker::options options;
  options.rollover_size = 4096;
  options.backup_limit = 5;
  std::unique_ptr<nolt::filesinker> sink(new nolt::filesinker(dir.str(), nullptr, options));
  std::atomic<bool> stop(false);
  std::thread writer([&] {
    const std::string line(3000, 'x');
    while (!stop.load()) sink->write(line);
  });
  for (int run = 0; run < 6; ++run) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sink.reset();
      ::_exit(0);
    }
    EXPECT_EQ(0, wait_bounded(pid, std::chrono::seconds(10))) << "child " << run << " hung";
  }
  stop = true;
  writer.join();
}

TEST(Fork, NoltInitWithANonUtf8DirectoryCreatesAndOpensThoseBytes) {
  nolt_test::temp_dir dir;
  const std::string name = "journ\xe9";  // Latin-1, not UTF-8
  const std::string path = dir.str() + "/" + name;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The process-wide logger belongs to this child alone.
    nolt::nolt_init(path.c_str(), 0);
    nolt::logger& global = boost::detail::thread::singleton<nolt::logger>::instance();
    global(1, "kept");
    ::_exit(global.writing() ? 0 : 3);
  }
  ASSERT_EQ(0, wait_bounded(pid, std::chrono::seconds(20)));
  std::vector<std::string> entries;
  for (boost::filesystem::directory_iterator it(dir.path()), end; it != end; ++it)
    entries.push_back(it->path().filename().string());
  EXPECT_EQ(std::vector<std::string>{name}, entries);
  EXPECT_EQ("kept\r\n", nolt_test::read_file(path + "/LOG"));
}

#endif  // NOLT_TEST_POSIX

TEST(Fork, SkippedWhereThereIsNoFork) { NOLT_SKIP_UNLESS_POSIX(); }

}  // namespace
