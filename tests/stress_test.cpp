// Load: 16 writers through one CLog and through the process-wide logger,
// across at least eight rollovers. Every line must arrive exactly once, whole,
// on a line of its own, in its writer's order, in backups numbered without
// gaps. NOLT_SOAK_LINES sets the lines per writer for a long soak (the
// default crosses about nine rollovers; past ten the oldest backups drop out,
// which the checks allow for).
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/clog.h>

#include "support/files.h"
#include "support/numbered_lines.h"
#include "support/posix.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using nolt_test::line_id;

const int writers = 16;
const long default_lines = 6000;  // per writer, about 99 MB in all

long lines_per_writer() { return nolt_test::env_number("NOLT_SOAK_LINES", default_lines); }

using nolt_test::wide;

// Checks the log of one run of `writers` writers with `lines` lines each in
// `dir`; `backups` receives the number of backups.
void check_log(const std::string& dir, int run, long lines, int& backups) {
  const std::string current = dir + "/LOG";
  int highest = 0, contiguous = 0;
  std::vector<std::string> files = nolt_test::backups_oldest_first(current, highest, contiguous);
  backups = highest;
  files.push_back(current);
  EXPECT_EQ(highest, contiguous) << "backups numbered with a gap";
  EXPECT_FALSE(boost::filesystem::exists(current + ".0"));

  nolt_test::log_scan scan;
  nolt_test::scan_files(files, scan);
  EXPECT_TRUE(scan.bad.empty()) << scan.bad.size() << " torn or foreign lines, first: "
                                << (scan.bad.empty() ? std::string() : scan.bad.front());

  // Per writer: each line once, in order, and a gapless range that ends with
  // the last line; it starts at 0 unless the oldest backup was dropped.
  std::map<int, std::vector<int>> seqs;
  std::size_t duplicates = 0;
  for (const line_id& id : scan.lines) {
    EXPECT_EQ(run, id.run);
    seqs[id.writer].push_back(id.seq);
  }
  for (const auto& entry : scan.count) duplicates += entry.second > 1;
  EXPECT_EQ(0u, duplicates) << "lines found in more than one place";
  const bool dropped = highest == 10;
  for (int w = 0; w < writers; ++w) {
    SCOPED_TRACE(w);
    const std::vector<int>& s = seqs[w];
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end())) << "lines out of order";
    EXPECT_EQ(lines - 1, s.back());
    EXPECT_EQ(static_cast<std::size_t>(s.back() - s.front() + 1), s.size()) << "lines missing";
    if (!dropped) {
      EXPECT_EQ(0, s.front());
    }
  }
}

void report(const char* what, long lines, int backups, std::chrono::steady_clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  std::cout << what << ": " << writers * lines << " lines in " << seconds << " s ("
            << static_cast<long>(writers * lines / std::max(seconds, 1e-9)) << " lines/s), "
            << (backups < 10 ? "" : "at least ") << backups << " rollovers\n";
}

TEST(Stress, SixteenWritersThroughOneClogLoseNothingAcrossRollovers) {
  nolt_test::temp_dir dir;
  const long lines = lines_per_writer();
  const auto start = std::chrono::steady_clock::now();
  {
    CLog log(wide(dir.str()));
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&log, w, lines] {
        for (long seq = 0; seq < lines; ++seq) {
          line_id id{0, w, static_cast<int>(seq)};
          // Text lines up to 3000 bytes, printf-style ones (prefixed) up to 1000.
          if (w % 2 == 0) {
            log.warn(wide(nolt_test::make_payload(id, nolt_test::payload_length(id, 0, 3000))));
          } else {
            log.alarm(
                L"%ls",
                wide(nolt_test::make_payload(id, nolt_test::payload_length(id, 0, 1000))).c_str());
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // The last rollover's FILE.0 is shifted by the worker; wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (boost::filesystem::exists(dir.file("LOG.0")) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  int backups = 0;
  check_log(dir.str(), 0, lines, backups);
  EXPECT_GE(backups, 8);
  report("CLog", lines, backups, elapsed);
}

TEST(Stress, SixteenWritersThroughProcessWideLoggerLoseNothing) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  nolt_test::temp_dir dir;
  const long lines = lines_per_writer();
  const auto start = std::chrono::steady_clock::now();
  // nolt_init sets up state for the whole process: run it in a child.
  nolt_test::child_process child({NOLT_STORM_PROGRAM, "global", dir.str(), "0",
                                  std::to_string(writers), std::to_string(lines), "0", "3000"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for(std::chrono::minutes(10)));
  ASSERT_TRUE(child.exited_with(0)) << "status " << child.raw_status();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  int backups = 0;
  check_log(dir.str(), 0, lines, backups);
  EXPECT_GE(backups, 8);
  report("process-wide logger", lines, backups, elapsed);
#endif
}

}  // namespace
