// The child program of the load, crash and security tests.
//
//   nolt_storm clog <dir> <run> <writers> <lines> <min> <max>
//       <writers> threads log numbered lines (support/numbered_lines.h) of
//       <min>..<max> bytes through one CLog on <dir>, in the text form for
//       even writers and the printf-style form for odd ones (up to 1000
//       bytes). <lines> per writer, or without end when 0 (the parent kills
//       the process). A bounded run waits until no <dir>/LOG.0 is left and
//       exits with 0.
//   nolt_storm global <dir> <run> <writers> <lines> <min> <max>
//       The same through nolt_init and the process-wide logger, with
//       nolt_string for lines up to 1000 bytes and nolt_add_featureinfo for
//       longer ones. Ends by returning from main, so the process-wide logger
//       is destroyed as at any normal exit.
//   nolt_storm fds <path>
//
// Environment: NOLT_STORM_ROLLOVER and NOLT_STORM_BACKUPS set the rollover
// size in bytes and the backups kept (clog mode); NOLT_STORM_INIT_TWICE=1 makes global mode call
// nolt_init twice on the directory; NOLT_STORM_EXIT_AFTER=<step> ends the
// process (exit code 77) right after that step of the first rollover
// (sinks/fault_hooks.h); NOLT_STORM_DELAY_MS makes a rollover sleep that
// long before its copy and before the truncation.
//       Exits with 3 when one of the process's descriptors names <path>, 0
//       otherwise (Linux: /proc/self/fd).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include <nolt/clog.h>
#include <nolt/global_logger.h>
#include <nolt/lines.h>

#include "sinks/fault_hooks.h"
#include "support/numbered_lines.h"
#include "support/text.h"

namespace {

struct options {
  std::string dir;
  int run = 0;
  int writers = 1;
  long lines = 0;
  std::size_t min_length = 20;
  std::size_t max_length = 3000;
};

using nolt_test::wide;

// Waits until the worker has shifted the last rollover's FILE.0.
int wait_for_shift(const std::string& dir) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (boost::filesystem::exists(dir + "/LOG.0")) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "nolt_storm: LOG.0 is still there\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

template <typename Write>
void run_writers(const options& o, Write write) {
  std::vector<std::thread> threads;
  for (int w = 0; w < o.writers; ++w) {
    threads.emplace_back([&o, w, &write] {
      for (long seq = 0; o.lines == 0 || seq < o.lines; ++seq) {
        nolt_test::line_id id{o.run, w, static_cast<int>(seq)};
        std::size_t max = w % 2 ? std::min<std::size_t>(o.max_length, 1000) : o.max_length;
        std::size_t length = nolt_test::payload_length(id, std::min(o.min_length, max), max);
        write(w, nolt_test::make_payload(id, length));
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

long env_long(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

int clog_mode(const options& o) {
  nolt::filesinker::options file_options;
  file_options.rollover_size =
      static_cast<std::uintmax_t>(env_long("NOLT_STORM_ROLLOVER", 10485760));
  file_options.backup_limit = static_cast<int>(env_long("NOLT_STORM_BACKUPS", 10));
  CLog log(wide(o.dir), file_options);
  run_writers(o, [&log](int writer, const std::string& payload) {
    if (writer % 2 == 0) {
      log.warn(wide(payload));
    } else {
      log.info(L"%ls", wide(payload).c_str());
    }
  });
  return wait_for_shift(o.dir);
}

int global_mode(const options& o) {
  nolt::nolt_init(o.dir.c_str(), 0);
  if (env_long("NOLT_STORM_INIT_TWICE", 0) == 1) nolt::nolt_init(o.dir.c_str(), 0);
  nolt::logger& global = boost::detail::thread::singleton<nolt::logger>::instance();
  run_writers(o, [&global](int writer, const std::string& payload) {
    const int level = writer % 5;
    if (payload.size() <= 1000) {
      global(level, nolt::nolt_string(level, __FILE__, __LINE__, "%s", payload.c_str()));
    } else {
      global(level, nolt::nolt_add_featureinfo(level, payload.c_str()));
    }
  });
  return wait_for_shift(o.dir);
}

int fds_mode(const std::string& path) {
  boost::system::error_code ec;
  const boost::filesystem::path target = boost::filesystem::canonical(path, ec);
  for (boost::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    boost::system::error_code link_ec;
    boost::filesystem::path link = boost::filesystem::read_symlink(it->path(), link_ec);
    if (!link_ec && link == target) return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "fds") return fds_mode(argv[2]);
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: nolt_storm clog|global <dir> <run> <writers> <lines> <min> <max>\n");
    return 64;
  }
  options o;
  o.dir = argv[2];
  o.run = std::atoi(argv[3]);
  o.writers = std::atoi(argv[4]);
  o.lines = std::atol(argv[5]);
  o.min_length = static_cast<std::size_t>(std::atol(argv[6]));
  o.max_length = static_cast<std::size_t>(std::atol(argv[7]));
  nolt::sinks::hooks().exit_after = static_cast<int>(env_long("NOLT_STORM_EXIT_AFTER", -1));
  nolt::sinks::hooks().delay_ms = static_cast<int>(env_long("NOLT_STORM_DELAY_MS", 0));
  const std::string mode = argv[1];
  if (mode == "clog") return clog_mode(o);
  if (mode == "global") return global_mode(o);
  return 64;
}
