// The rollover as callers see it: the file keeps its inode and every line,
// a slow copy or truncation never stalls a logging call, line ends inside a
// message, options through CLog, and a relative path after chdir.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/clog.h>
#include <nolt/filesinker.h>

#include "platform/file_io.h"
#include "support/files.h"
#include "support/hooks.h"
#include "support/log_check.h"
#include "support/numbered_lines.h"
#include "support/sink_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = boost::filesystem;
using nolt_test::line_id;
using platform_status = nolt::platform::file_status;

nolt::filesinker::options small_files(std::uintmax_t size, int backups = 999) {
  nolt::filesinker::options o;
  o.rollover_size = size;
  o.backup_limit = backups;
  return o;
}

TEST(Rollover, TwentyRolloversWithFourThreadsKeepEveryLineAndTheInode) {
  nolt_test::temp_dir dir;
  const std::string log = dir.file("LOG");
  nolt::filesinker sink(dir.str(), nullptr, small_files(256 * 1024));
  platform_status before;
  ASSERT_EQ(0, nolt::platform::status_of_path(log, before));
  const int writers = 4;
  const long lines = 28000;  // 16 MiB: 64 rollovers of 256 KiB
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (long seq = 0; seq < lines; ++seq)
        sink.write(nolt_test::make_payload(line_id{0, w, static_cast<int>(seq)}, 140));
    });
  }
  for (std::thread& t : threads) t.join();
  sink.flush();
  platform_status after;
  ASSERT_EQ(0, nolt::platform::status_of_path(log, after));
  EXPECT_EQ(before.inode, after.inode) << "the file was replaced, not emptied";
  EXPECT_EQ(before.device, after.device);
  const int backups = nolt_test::check_numbered_log(dir.str(), {0}, writers, lines, 999);
  EXPECT_GE(backups, 20);
  std::vector<std::string> files{log};
  for (int n = 1; n <= backups; ++n) files.push_back(log + "." + std::to_string(n));
  for (const std::string& f : files) {
    EXPECT_EQ(std::string::npos, nolt_test::read_file(f).find('\0')) << f << " holds a zero byte";
  }
}

// With the copy and the truncation each made 200 ms slower, a logging call
// still returns at once: neither runs on a logging thread or under a lock
// the loggers take.
TEST(Rollover, SlowCopyAndTruncationNeverStallACall) {
  nolt_test::temp_dir dir;
  const std::string log = dir.file("LOG");
  nolt_test::hook_guard hooks;
  hooks->delay_ms = 200;
  nolt::filesinker sink(dir.str(), nullptr);
  std::atomic<long long> longest_ns(0);
  for (int r = 0; r < 3; ++r) {
    nolt_test::resize_open_file(log, nolt::filesinker::rollover_size);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
      threads.emplace_back([&, w] {
        // One line every 250 us by the clock, not by sleeps, whose length
        // differs between platforms: a faster stream fills half a file in
        // the side file during the two delays, and then the writers wait
        // for the rollover by design.
        auto next = std::chrono::steady_clock::now();
        for (int seq = 0; std::chrono::steady_clock::now() < until; ++seq) {
          const std::string line = nolt_test::make_payload(line_id{r, w, seq}, 150);
          const auto start = std::chrono::steady_clock::now();
          sink.write(line);
          const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
          long long seen = longest_ns.load();
          while (ns > seen && !longest_ns.compare_exchange_weak(seen, ns)) {
          }
          next += std::chrono::microseconds(250);
          while (std::chrono::steady_clock::now() < next) std::this_thread::yield();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    sink.flush();
    ASSERT_TRUE(nolt_test::pass_done(log));
  }
  EXPECT_TRUE(nolt_test::exists(log + ".3"));
  EXPECT_LT(longest_ns.load(), nolt_test::longest_call_ms * 1000LL * 1000)
      << "a call waited for the rollover";
}

TEST(Rollover, LineFeedInsideAMessageBecomesCrLf) {
  nolt_test::temp_dir dir;
  {
    nolt::filesinker sink(dir.str(), nullptr);
    const char* const cases[] = {"a\nb", "c\r\nd", "\n", "e\n\nf\r", "g\r\r\nh"};
    for (const char* c : cases) sink.write(c);
  }
  EXPECT_EQ("a\r\nb\r\nc\r\nd\r\n\r\n\r\ne\r\n\r\nf\r\r\ng\r\r\nh\r\n",
            nolt_test::read_file(dir.file("LOG")));
}

TEST(Rollover, ClogTakesTheRolloverSizeAndBackupCount) {
  nolt_test::temp_dir dir;
  {
    CLog log(nolt_test::wide(dir.str()), small_files(4096, 2));
    for (int i = 0; i < 200; ++i) log.warn(std::wstring(100, L'x'));
  }
  EXPECT_TRUE(nolt_test::exists(dir.file("LOG.1")));
  EXPECT_TRUE(nolt_test::exists(dir.file("LOG.2")));
  EXPECT_FALSE(nolt_test::exists(dir.file("LOG.3")));
  EXPECT_LE(nolt_test::size_of(dir.file("LOG.1")), 4096u + 1048576u);
  EXPECT_THROW(nolt::filesinker(dir.str(), nullptr, small_files(0)), std::invalid_argument);
  EXPECT_THROW(nolt::filesinker(dir.str(), nullptr, small_files(4096, 0)), std::invalid_argument);
}

// Daemons change to "/" after set-up: a relative path is resolved once, when
// the sink starts, and every line and rollover stays in that directory.
TEST(Rollover, RelativePathStaysWhereItWasWhenTheDirectoryChanges) {
  nolt_test::temp_dir dir;
  fs::create_directory(dir.path() / "logs");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  std::unique_ptr<nolt::filesinker> sink(
      new nolt::filesinker(std::string("logs"), nullptr, small_files(64 * 1024)));
  fs::current_path(fs::path("/"));
  for (int seq = 0; seq < 2000; ++seq)
    sink->write(nolt_test::make_payload(line_id{0, 0, seq}, 100));
  sink.reset();
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists("/logs"));
  nolt_test::check_numbered_log(dir.file("logs"), {0}, 1, 2000, 999);
}

}  // namespace
