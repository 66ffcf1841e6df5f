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
#include "support/log_check.h"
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

void check_log(const std::string& dir, int run, long lines, int& backups) {
  backups = nolt_test::check_numbered_log(dir, {run}, writers, lines);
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
