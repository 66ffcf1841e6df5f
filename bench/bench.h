#ifndef NOLT_BENCH_BENCH_H_
#define NOLT_BENCH_BENCH_H_

#include <cstdint>
#include <string>

namespace nolt_bench {

// Who writes the lines. Every contender logs the same message with the same
// prefix (level, local time with milliseconds, thread id) and hands each line
// to the operating system before the call returns.
enum class contender {
  clog,            // nolt CLog::info, printf-style wide
  global,          // nolt_string + the process-wide logger's call operator
  spdlog,          // basic_file_sink_mt or rotating_file_sink_mt, flush_on(trace)
  snprintf_write,  // floor: snprintf of the whole line + one write(2)
  write_only,      // floor: write(2) of a preformatted line
  comparison,      // floor below the threshold: one relaxed load and compare
};

enum class scenario {
  plain,      // one file that stays below the rollover size
  rotation,   // rollover at 10 MiB, ten backups, several rollovers per run
  threshold,  // every call is below the logger's threshold
};

struct run_plan {
  contender who;
  scenario what;
  int threads;
  std::int64_t lines;  // over all threads; each thread issues lines / threads
};

// What one run reports from its child process. Plain data: it crosses a pipe.
struct run_result {
  double seconds;                // common start to the last thread's end
  std::int64_t lines;            // calls issued
  std::uint64_t allocations;     // operator new calls on the logging threads while logging
  std::int64_t longest_call_ns;  // rotation scenario only; 0 elsewhere
  std::int64_t peak_rss_kib;     // getrusage ru_maxrss of the child
  std::int64_t rss_growth_kib;   // resident size after the run minus before it
};

// Sets up `plan.who` writing into the empty directory `dir`, runs the lines
// on `plan.threads` threads that start together and returns the measurements.
// Runs once per process: the process-wide logger cannot be reset.
run_result execute(const run_plan& plan, const std::string& dir);

}  // namespace nolt_bench

#endif  // NOLT_BENCH_BENCH_H_
