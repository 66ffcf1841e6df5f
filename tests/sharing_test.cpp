// One log file written by several sinks: two sinks in one process (named by
// two spellings of the path), nolt_init called twice on one directory, and
// two processes (on Linux and on Windows, where the processes share the file
// through its byte-range locks). Each runs across at least eight rollovers;
// every line must arrive exactly once and whole, in backups numbered without
// gaps, and no call may throw.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nolt/filesinker.h>

#include "support/log_check.h"
#include "support/numbered_lines.h"
#include "support/posix.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "support/win32.h"

namespace {

using nolt_test::line_id;

TEST(Sharing, TwoSinksOnOneFileShareOneStateAndOneRollover) {
  nolt_test::temp_dir dir;
  nolt::filesinker::options options;
  options.rollover_size = 256 * 1024;
  options.backup_limit = 100;
  // Two spellings of one file.
  nolt::filesinker first(dir.str(), nullptr, options);
  nolt::filesinker second(dir.str() + "/./", "LOG", options);
  const int writers = 4;
  const long lines = 12000;  // 150-byte lines: 7 MiB, 27 rollovers of 256 KiB
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (long seq = 0; seq < lines; ++seq) {
        const line_id id{0, w, static_cast<int>(seq)};
        nolt::filesinker& sink = (seq + w) % 2 ? first : second;
        ASSERT_NO_THROW(sink.write(nolt_test::make_payload(id, 120)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  first.flush();
  const int backups = nolt_test::check_numbered_log(dir.str(), {0}, writers, lines, 100);
  EXPECT_GE(backups, 8);
  EXPECT_EQ(first.status().destination, second.status().destination);
}

#if NOLT_TEST_POSIX || defined(_WIN32)

#  ifdef _WIN32
const std::string storm_program = nolt_test::program_beside_this_one("nolt_storm.exe");
#  else
const std::string storm_program = NOLT_STORM_PROGRAM;
#  endif

// Runs the storm program in `mode` on `dir` with `env` added to the
// environment, as one of `count` processes started together, and waits.
void run_storms(const std::string& mode, const std::string& dir, int count, int writers, long lines,
                const char* max_length) {
  std::vector<std::unique_ptr<nolt_test::child_process>> children;
  for (int run = 0; run < count; ++run) {
    children.emplace_back(new nolt_test::child_process(
        {storm_program, mode, dir, std::to_string(run), std::to_string(writers),
         std::to_string(lines), "20", max_length}));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) {
    ASSERT_TRUE(child->wait_for(std::chrono::minutes(5)));
    EXPECT_TRUE(child->exited_with(0)) << "status " << child->raw_status();
  }
}

// A variable of this process's environment, which the children inherit.
struct environment {
  environment(const char* variable, const char* value) : name(variable) {
#  ifdef _WIN32
    ::SetEnvironmentVariableA(name, value);
#  else
    ::setenv(name, value, 1);
#  endif
  }
  ~environment() {
#  ifdef _WIN32
    ::SetEnvironmentVariableA(name, nullptr);
#  else
    ::unsetenv(name);
#  endif
  }
  const char* name;
};

// Two sinks of the process-wide logger on one file: each appends every line,
// so each line is in the log twice, whole.
TEST(Sharing, NoltInitTwiceOnOneDirectory) {
  nolt_test::temp_dir dir;
  environment twice("NOLT_STORM_INIT_TWICE", "1");
  const long lines = 12000;  // about 140 MiB written: 8 rollovers or more
  run_storms("global", dir.str(), 1, 4, lines, "3000");
  const int backups = nolt_test::check_numbered_log(dir.str(), {0}, 4, lines, 10, 2);
  EXPECT_GE(backups, 8);
}

TEST(Sharing, TwoProcessesOnOneFile) {
  nolt_test::temp_dir dir;
  environment size("NOLT_STORM_ROLLOVER", "1048576");
  environment kept("NOLT_STORM_BACKUPS", "200");
  const long lines = 2500;  // about 20 MiB from the two: 20 rollovers
  run_storms("clog", dir.str(), 2, 4, lines, "2000");
  const int backups = nolt_test::check_numbered_log(dir.str(), {0, 1}, 4, lines, 200);
  EXPECT_GE(backups, 8);
}

#endif  // NOLT_TEST_POSIX || _WIN32

}  // namespace
