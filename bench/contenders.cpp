// The contenders and the timed loop they share. Every contender writes the
// same message into `dir`/LOG; only the code between the loop and the file
// differs.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <nolt/nolt.h>

#include "alloc_count.h"
#include "bench.h"

namespace nolt_bench {
namespace {

using steady = std::chrono::steady_clock;

const char* const narrow_format = "disk %d%% full id=%d";
const wchar_t* const wide_format = L"disk %d%% full id=%d";
const std::size_t rollover_bytes = 10485760;
const std::size_t spdlog_rotated_files = 10;

// The two integers of line `i`.
int percent(std::int64_t i) { return static_cast<int>(i % 100); }
int id(std::int64_t i) { return static_cast<int>(i); }

// Reads the second field of statm, the resident page count. If the file cannot be opened or parsed
// the result is 0.
std::int64_t resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // statm counts pages: with 4096-byte pages each one adds 4 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::int64_t peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports this in KiB. It is the high-water mark of the whole process, so setup before the
  // timed loop is part of it.
  return usage.ru_maxrss;
}

struct thread_result {
  std::uint64_t allocations = 0;
  std::int64_t longest_call_ns = 0;
};

// Issues lines first .. first + count - 1; the line number is the id in the
// message, so a run writes the same bytes whatever its number of threads.
template <bool timed, class Writer>
thread_result issue(Writer& write_line, std::int64_t first, std::int64_t count) {
  thread_result r;
  // The counter belongs to the calling thread, so both readings have to be made on the thread that
  // logs. The writer already exists here, which keeps its own setup allocations out of the
  // difference.
  const std::uint64_t before = thread_allocations();
  for (std::int64_t i = first; i < first + count; ++i) {
    if (timed) {
      // Since `timed` is a template argument, the untimed loop carries no clock readings that
      // would distort the throughput figures.
      const steady::time_point start = steady::now();
      write_line(i);
      const std::int64_t ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - start).count();
      r.longest_call_ns = std::max(r.longest_call_ns, ns);
    } else {
      write_line(i);
    }
  }
  r.allocations = thread_allocations() - before;
  return r;
}

// Starts plan.threads threads; each gets its per-line callable from
// make_writer() on its own thread, waits until all are ready, then issues its
// share of the lines. The clock runs from the release to the last join.
template <class MakeWriter>
run_result run_threads(const run_plan& plan, MakeWriter make_writer) {
  const bool timed = plan.what == scenario::rotation;
  // The division drops a remainder: 100 lines on 8 threads give 12 each, 96 in all. The result
  // therefore reports per_thread * threads, not plan.lines.
  const std::int64_t per_thread = plan.lines / plan.threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Sized before the first thread starts and not resized afterwards, so each thread can store into
  // its own element without a lock. The joins make the values visible to this thread.
  std::vector<thread_result> results(static_cast<std::size_t>(plan.threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < plan.threads; ++t) {
    pool.emplace_back([&, t] {
      // Built before the thread reports ready, so the cost of making the writer falls before the
      // clock starts.
      auto write_line = make_writer();
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      results[static_cast<std::size_t>(t)] =
          timed ? issue<true>(write_line, t * per_thread, per_thread)
                : issue<false>(write_line, t * per_thread, per_thread);
    });
  }
  while (ready.load() < plan.threads) std::this_thread::yield();
  // Taken once all threads are running and have their writers, so the growth figure leaves out
  // thread creation and writer setup.
  const std::int64_t rss_before = resident_kib();
  const steady::time_point start = steady::now();
  // Pairs with the acquire load in the waiting threads and releases them all at once.
  go.store(true, std::memory_order_release);
  for (std::thread& t : pool) t.join();
  const steady::time_point end = steady::now();

  run_result r{};
  r.seconds = std::chrono::duration<double>(end - start).count();
  r.lines = per_thread * plan.threads;
  for (const thread_result& t : results) {
    // Allocations add up over the threads, while the longest call is the maximum of any one
    // thread.
    r.allocations += t.allocations;
    r.longest_call_ns = std::max(r.longest_call_ns, t.longest_call_ns);
  }
  r.rss_growth_kib = resident_kib() - rss_before;
  return r;
}

// Turns each byte into one wide character, which suits ASCII paths.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The floors' own line: the prefix nolt writes (level tag, local time with
// milliseconds, four hex digits of the thread), the message and CR LF, from
// one clock reading, one localtime_r and one snprintf.
class floor_line {
 public:
  // Takes the tag from the thread that constructs the object, so an instance has to be made on the
  // thread whose lines it formats. The mask keeps 16 bits, which fit the four hex digits.
  floor_line() : tag(static_cast<unsigned>(pthread_self()) & 0xffffu) {}

  std::size_t format(char* buffer, std::size_t size, std::int64_t i) const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const int n = std::snprintf(
        buffer, size, "I%04d-%02d-%02d %02d:%02d:%02d.%03d %04x disk %d%% full id=%d\r\n",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, static_cast<int>(now.tv_nsec / 1000000), tag, percent(i), id(i));
    // snprintf returns the length the full text needs, even if it was cut off. Limiting it to size
    // - 1 keeps the caller from writing past the buffer or including the terminating NUL; an
    // encoding error yields an empty line.
    return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
  }

 private:
  unsigned tag;
};

class append_fd {
 public:
  // O_APPEND moves each write to the current end of the file, so threads that share the descriptor
  // do not overwrite each other's lines.
  explicit append_fd(const std::string& path)
      : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  }
  ~append_fd() { ::close(fd); }
  append_fd(const append_fd&) = delete;
  append_fd& operator=(const append_fd&) = delete;

  void write(const char* data, std::size_t size) const {
    if (::write(fd, data, size) < 0)
      throw std::system_error(errno, std::generic_category(), "write");
  }

 private:
  int fd;
};

// Stays at 2, so the test against level 1 in the comparison contender fails on each call and only
// the load and compare are measured.
std::atomic<int> bare_threshold{2};

// Kept out of line so that the printing code does not become part of the measured loop.
__attribute__((noinline)) void never_reached(std::int64_t i) {
  std::fprintf(stderr, "unexpected call %lld\n", static_cast<long long>(i));
}

}  // namespace

run_result execute(const run_plan& plan, const std::string& dir) {
  const bool below = plan.what == scenario::threshold;
  const bool rotating = plan.what == scenario::rotation;
  run_result result{};
  switch (plan.who) {
    case contender::clog: {
      CLog log(widen(dir));
      if (below) log.SetPriority(2);
      result = run_threads(plan, [&log] {
        return [&log](std::int64_t i) { log.info(wide_format, percent(i), id(i)); };
      });
      break;
    }
    case contender::global: {
      // The lines below are logged at level 1, so a threshold of 2 rejects them and 0 lets them
      // through.
      nolt::nolt_init(dir.c_str(), below ? 2 : 0);
      // The instance is looked up once here, which keeps the singleton access out of the timed
      // calls.
      nolt::logger& lg = boost::detail::thread::singleton<nolt::logger>::instance();
      if (below) {
        // Below the threshold the text is built once, before the clock starts, so only the
        // logger's call operator is measured. The other branch formats a new string for every
        // line, as part of the measured work.
        const std::string line = nolt::nolt_string(1, __FILE__, __LINE__, narrow_format, 93, 1);
        result =
            run_threads(plan, [&lg, &line] { return [&lg, &line](std::int64_t) { lg(1, line); }; });
      } else {
        result = run_threads(plan, [&lg] {
          return [&lg](std::int64_t i) {
            lg(1, nolt::nolt_string(1, __FILE__, __LINE__, narrow_format, percent(i), id(i)));
          };
        });
      }
      break;
    }
    case contender::spdlog: {
      std::shared_ptr<spdlog::sinks::sink> sink;
      if (rotating) {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/LOG", rollover_bytes,
                                                                      spdlog_rotated_files);
      } else {
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/LOG");
      }
      spdlog::logger lg("bench", sink);
      lg.set_pattern("%L%Y-%m-%d %H:%M:%S.%e %t %v");
      // trace is the lowest level, so each message triggers a flush and reaches the operating
      // system before info() returns.
      lg.flush_on(spdlog::level::trace);
      if (below) lg.set_level(spdlog::level::warn);
      result = run_threads(plan, [&lg] {
        return [&lg](std::int64_t i) { lg.info("disk {}% full id={}", percent(i), id(i)); };
      });
      break;
    }
    case contender::snprintf_write: {
      const append_fd file(dir + "/LOG");
      result = run_threads(plan, [&file] {
        // The init capture runs when the outer lambda is called, which run_threads does on the
        // worker thread, so each writer carries its own thread's tag.
        return [&file, line = floor_line()](std::int64_t i) {
          char buffer[256];
          // format() is evaluated as an argument, so the buffer is filled before write() reads it.
          file.write(buffer, line.format(buffer, sizeof buffer, i));
        };
      });
      break;
    }
    case contender::write_only: {
      const append_fd file(dir + "/LOG");
      result = run_threads(plan, [&file] {
        std::string text(256, '\0');
        // Formats one sample line and trims the string to its length. Each thread then writes its
        // own copy of these bytes over and over, which leaves only the system call to measure.
        text.resize(floor_line().format(&text[0], text.size(), 4321));
        return [&file, text](std::int64_t) { file.write(text.data(), text.size()); };
      });
      break;
    }
    case contender::comparison: {
      result = run_threads(plan, [] {
        return [](std::int64_t i) {
          if (bare_threshold.load(std::memory_order_relaxed) <= 1) never_reached(i);
        };
      });
      break;
    }
  }
  // Read after the switch, when the contender's local objects are gone; as a high-water mark it
  // still covers their peak.
  result.peak_rss_kib = peak_rss_kib();
  return result;
}

}  // namespace nolt_bench
