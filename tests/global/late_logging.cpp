// Lines logged through the process-wide logger from static objects'
// destructors and atexit handlers, some of which run after the logger's own
// end at process exit. global.cmake runs one process per mode:
//   statics  a static object made before nolt_init and one made after it
//   atexit   a handler registered before nolt_init and one registered after
//   init     a handler registered before nolt_init calls nolt_init again
// Each late object logs a line; a checker made first (so it runs last) reads
// the log files and the status query and prints "late logging: ok" as its
// last line when every check passed. Where the program's static objects end
// before the library's (Windows), every line is written; elsewhere the lines
// logged after the logger closed are dropped, counted and reported.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nolt/global_logger.h>

#include "support/files.h"
#include "support/platform_expect.h"
#include "support/temp_dir.h"

namespace {

nolt::logger& global() { return boost::detail::thread::singleton<nolt::logger>::instance(); }

// Plain arrays: they stay readable while static objects are destroyed.
char log_dir[4096];
char again_dir[4096];

const bool late_lines_dropped = !nolt_test::library_statics_outlive_program_statics;

// Lines logged before the logger's end ("in time") and after it ("late").
const char* const in_time_line = "in time";
const char* const late_line = "late";

struct logs_at_destruction {
  const char* line;
  ~logs_at_destruction() { global()(1, line); }
};

void log_in_time() { global()(1, in_time_line); }
void log_late() { global()(1, late_line); }
void init_again_and_log() {
  nolt::nolt_init(again_dir, 0);
  global()(1, late_line);
}

void fail(const std::string& why) {
  std::fprintf(stderr, "late logging: FAIL: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct checker {
  nolt_test::temp_dir dir;
  std::string mode;

  ~checker() {
    std::vector<std::string> expected{in_time_line};
    if (!late_lines_dropped) expected.push_back(late_line);
    if (mode == "init") {
      // The second nolt_init adds a sink for another directory; the first
      // one keeps receiving lines.
      const std::vector<std::string> again = nolt_test::read_lines(std::string(again_dir) + "/LOG");
      const std::vector<std::string> expected_again =
          late_lines_dropped ? std::vector<std::string>{} : std::vector<std::string>{late_line};
      if (again != expected_again) fail("unexpected lines in the second directory");
    }
    const std::vector<std::string> lines = nolt_test::read_lines(std::string(log_dir) + "/LOG");
    if (lines != expected) fail("unexpected lines in LOG (" + std::to_string(lines.size()) + ")");

    const std::vector<nolt::sink_status> status = nolt::nolt_status();
    if (late_lines_dropped) {
      if (status.size() != 1 || status[0].writing || status[0].dropped_total != 1 ||
          status[0].reason.empty()) {
        fail("the status query does not report the dropped line");
      }
    } else if (!global().writing()) {
      fail("the logger reports not writing");
    }
    std::fputs("late logging: ok\n", stderr);
    std::fflush(stderr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  static checker check;
  check.mode = argc > 1 ? argv[1] : "";
  const std::string dir = check.dir.file("logs");
  const std::string again = check.dir.file("again");
  if (dir.size() >= sizeof log_dir || again.size() >= sizeof again_dir) fail("path too long");
  std::memcpy(log_dir, dir.c_str(), dir.size() + 1);
  std::memcpy(again_dir, again.c_str(), again.size() + 1);

  if (check.mode == "statics") {
    static logs_at_destruction before{late_line};
    nolt::nolt_init(log_dir, 0);
    static logs_at_destruction after{in_time_line};
  } else if (check.mode == "atexit") {
    std::atexit(log_late);
    nolt::nolt_init(log_dir, 0);
    std::atexit(log_in_time);
  } else if (check.mode == "init") {
    std::atexit(init_again_and_log);
    nolt::nolt_init(log_dir, 0);
    log_in_time();
  } else {
    fail("unknown mode: " + check.mode);
  }
  return 0;
}
