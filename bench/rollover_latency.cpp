// Latency of logging calls around rollovers: the longest single call inside
// rollover windows and outside them, and the median and maximum of the
// longest call per rollover, beside a bare write(2) of the same lines in the
// same run. Each configuration runs in a child process; `--lib NAME=DIR`
// (repeatable) runs the same calls against the libnolt.so in DIR, so two
// builds of the library (before and after a change) are measured in one run.
// "two processes" runs a second process beside the measured one, logging the
// same lines to the same file, which makes every append take a file lock.
//
//   rollover_latency [--dir DIR]... [--threads 1,4] [--mib 220] [--rounds 2]
//                    [--lib NAME=DIR]... [--shared]
//
// The file is written back (fdatasync) when it nears the rollover size, so
// each rollover truncates a clean file, the case where ext4 mounted with
// `discard` pays for freeing its blocks. The file system's type, whether it
// has a journal and whether it discards are printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nolt/clog.h>

namespace {

using clock_type = std::chrono::steady_clock;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch())
      .count();
}

const std::uint64_t rollover_size = 10485760;
const std::size_t line_bytes = 150;  // with CR LF

struct call {
  long long start;
  long long ns;
};

struct window {
  long long begin;
  long long end;
};

// Watches the log file's size: a window opens when the file passes the
// rollover size and closes 5 ms after it shrinks; a call belongs to a
// window when the two overlap. Writes the file back when
// it comes within 1 MiB of the size.
void watch(const std::string& path, std::atomic<bool>& done, std::vector<window>& windows) {
  bool synced = false;
  long long open_at = 0;
  long long last_poll = now_ns();
  std::uint64_t last = 0;
  while (!done.load()) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      if (!synced && size + 1048576 > rollover_size && size <= rollover_size) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          ::fdatasync(fd);
          ::close(fd);
        }
        synced = true;
      }
      const long long now = now_ns();
      if (open_at == 0 && size > rollover_size) open_at = now;
      if (size < last) {
        // A rollover quicker than a poll is seen only by the shrink.
        windows.push_back({open_at != 0 ? open_at : last_poll, now + 5000000});
        open_at = 0;
        synced = false;
      }
      last = size;
      last_poll = now;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

std::string the_line() {
  std::string text(line_bytes - 2, 'x');
  const char head[] = "I2026-01-01 00:00:00.000 1f3c rollover latency line ";
  std::memcpy(&text[0], head, sizeof head - 1);
  return text;
}

// One run in this process: `threads` threads log `mib` MiB; prints the
// figures as one line "rollovers in_max in_median_max out_max calls_per_s".
int run(const std::string& name, const std::string& base, int threads, int mib) {
  char pattern[4096];
  std::snprintf(pattern, sizeof pattern, "%s/nolt-rollover-XXXXXX", base.c_str());
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string path = dir + "/LOG";
  const long long per_thread =
      static_cast<long long>(mib) * 1048576 / static_cast<long long>(line_bytes) / threads;
  const std::string line = the_line();
  const std::wstring wide_line(line.begin(), line.end());
  std::vector<std::vector<call>> calls(static_cast<std::size_t>(threads));
  std::vector<window> windows;
  std::atomic<bool> done(false);
  long long elapsed_ns = 1;
  {
    std::unique_ptr<CLog> log;
    int fd = -1;
    pid_t sibling = -1;
    if (name == "write(2)") {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } else {
      if (name == "shared") sibling = ::fork();
      log.reset(new CLog(std::wstring(dir.begin(), dir.end())));
      if (sibling == 0) {
        // The second process: the same lines, unmeasured.
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
          pool.emplace_back([&] {
            for (long long i = 0; i < per_thread; ++i) log->warn(wide_line);
          });
        for (std::thread& t : pool) t.join();
        log.reset();
        ::_exit(0);
      }
    }
    const long long began = now_ns();
    std::string crlf_line = line + "\r\n";
    std::thread watcher(watch, path, std::ref(done), std::ref(windows));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        std::vector<call>& mine = calls[static_cast<std::size_t>(t)];
        mine.reserve(static_cast<std::size_t>(per_thread));
        for (long long i = 0; i < per_thread; ++i) {
          const long long start = now_ns();
          if (fd >= 0) {
            if (::write(fd, crlf_line.data(), crlf_line.size()) < 0) std::abort();
            // The floor rolls nothing over: empty the file at the same
            // points, off the measured call.
          } else {
            log->warn(wide_line);
          }
          mine.push_back({start, now_ns() - start});
        }
      });
    }
    for (std::thread& t : pool) t.join();
    elapsed_ns = now_ns() - began;
    done = true;
    watcher.join();
    if (fd >= 0) ::close(fd);
    if (sibling > 0) ::waitpid(sibling, nullptr, 0);
  }
  std::system(("rm -rf '" + dir + "'").c_str());

  // The floor has no rollovers: its "windows" are the same share of calls,
  // every rollover_size bytes, so the per-rollover figures compare.
  std::vector<long long> in_max;
  long long out_max = 0;
  std::vector<call> all;
  for (const auto& c : calls) all.insert(all.end(), c.begin(), c.end());
  std::sort(all.begin(), all.end(), [](const call& a, const call& b) { return a.start < b.start; });
  if (name == "write(2)") {
    const std::size_t per_window = rollover_size / line_bytes;
    for (std::size_t at = 0; at < all.size(); at += per_window) {
      long long m = 0;
      for (std::size_t i = at; i < std::min(all.size(), at + per_window); ++i)
        m = std::max(m, all[i].ns);
      in_max.push_back(m);
    }
  } else {
    std::size_t w = 0;
    std::vector<long long> per(windows.size(), 0);
    for (const call& c : all) {
      while (w < windows.size() && windows[w].end < c.start) ++w;
      if (w < windows.size() && c.start + c.ns >= windows[w].begin) {
        per[w] = std::max(per[w], c.ns);
      } else {
        out_max = std::max(out_max, c.ns);
      }
    }
    in_max = per;
  }
  std::vector<long long> sorted = in_max;
  std::sort(sorted.begin(), sorted.end());
  const long long median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  const long long top = sorted.empty() ? 0 : sorted.back();
  const long long rate = static_cast<long long>(static_cast<double>(all.size()) * 1e9 /
                                                static_cast<double>(elapsed_ns));
  std::printf("%zu %lld %lld %lld %lld\n", in_max.size(), top, median, out_max, rate);
  return 0;
}

// The mount holding `dir`: type, options, and whether ext4 keeps a journal.
std::string describe(const std::string& dir) {
  char real[4096];
  if (::realpath(dir.c_str(), real) == nullptr) return "unknown";
  std::ifstream info("/proc/self/mountinfo");
  std::string line, best_point, best_type, best_options, best_source;
  while (std::getline(info, line)) {
    std::istringstream in(line);
    std::string id, parent, devno, root, point, options, field;
    in >> id >> parent >> devno >> root >> point >> options;
    while (in >> field && field != "-") {
    }
    std::string type, source, super;
    in >> type >> source >> super;
    const std::string r = real;
    if (r.compare(0, point.size(), point) == 0 && point.size() >= best_point.size()) {
      best_point = point;
      best_type = type;
      best_options = options + "," + super;
      best_source = source;
    }
  }
  std::string journal = "n/a";
  if (best_type == "ext4") {
    const std::string dev = best_source.substr(best_source.rfind('/') + 1);
    std::ifstream ext4("/proc/fs/ext4/" + dev + "/options");
    std::string all((std::istreambuf_iterator<char>(ext4)), std::istreambuf_iterator<char>());
    journal = all.empty() ? "unknown" : all.find("data=") != std::string::npos ? "yes" : "no";
  }
  const bool discard = best_options.find("discard") != std::string::npos;
  return best_type + " on " + best_point + ", journal: " + journal +
         ", discard: " + (discard ? "yes" : "no");
}

std::string self_path() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs one configuration in a child (with LD_LIBRARY_PATH=`lib` when set)
// and returns its figures line.
std::string child(const std::string& name, const std::string& lib, const std::string& dir,
                  int threads, int mib) {
  std::string command;
  if (!lib.empty()) command = "LD_LIBRARY_PATH='" + lib + "' ";
  command += "'" + self_path() + "' --run '" + name + "' '" + dir + "' " + std::to_string(threads) +
             " " + std::to_string(mib);
  std::FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return "";
  char buffer[256] = "";
  if (std::fgets(buffer, sizeof buffer, out) == nullptr) buffer[0] = '\0';
  ::pclose(out);
  return buffer;
}

std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

std::string ms(long long ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--run")
    return run(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> libs;
  std::vector<int> thread_counts{1, 4};
  int mib = 220;
  int rounds = 2;
  bool shared = false;
  for (int i = 1; i < argc;) {
    const std::string option = argv[i];
    if (option == "--shared") {
      shared = true;
      ++i;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string value = argv[i + 1];
    i += 2;
    if (option == "--dir") dirs.push_back(value);
    if (option == "--threads") thread_counts = numbers(value);
    if (option == "--mib") mib = std::atoi(value.c_str());
    if (option == "--rounds") rounds = std::atoi(value.c_str());
    if (option == "--lib") {
      const std::string::size_type eq = value.find('=');
      libs.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
  }
  if (dirs.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dirs.push_back(tmp ? tmp : "/tmp");
    dirs.push_back("/dev/shm");
  }
  if (libs.empty()) libs.emplace_back("nolt", "");
  // Each contender: its label, the child's mode and the library.
  std::vector<std::vector<std::string>> contenders;
  for (const auto& lib : libs) {
    contenders.push_back({lib.first, "clog", lib.second});
    if (shared) contenders.push_back({lib.first + ", two processes", "shared", lib.second});
  }
  contenders.push_back({"write(2)", "write(2)", ""});
  for (const std::string& dir : dirs) {
    std::printf("\n### %s (%s), %d MiB of %zu-byte lines, %d rounds\n\n", dir.c_str(),
                describe(dir).c_str(), mib, line_bytes, rounds);
    std::printf(
        "| sink | threads | rollovers | longest call in windows, ms | median of "
        "per-rollover longest, ms | longest call outside, ms | calls/s |\n"
        "|---|---|---|---|---|---|---|\n");
    for (int threads : thread_counts) {
      // Rounds interleave the contenders; each row is the round with the
      // median longest in-window call.
      std::vector<std::vector<std::vector<long long>>> results(contenders.size());
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t c = 0; c < contenders.size(); ++c) {
          const std::string line = child(contenders[c][1], contenders[c][2], dir, threads, mib);
          std::vector<long long> v(5, 0);
          std::sscanf(line.c_str(), "%lld %lld %lld %lld %lld", &v[0], &v[1], &v[2], &v[3], &v[4]);
          results[c].push_back(v);
        }
      }
      for (std::size_t c = 0; c < contenders.size(); ++c) {
        std::vector<std::vector<long long>>& parsed = results[c];
        std::sort(parsed.begin(), parsed.end(),
                  [](const std::vector<long long>& a, const std::vector<long long>& b) {
                    return a[1] < b[1];
                  });
        const std::vector<long long>& m = parsed[parsed.size() / 2];
        const bool floor = contenders[c][1] == "write(2)";
        std::printf("| %s | %d | %lld | %s | %s | %s | %lld |\n", contenders[c][0].c_str(), threads,
                    m[0], ms(m[1]).c_str(), ms(m[2]).c_str(), floor ? "-" : ms(m[3]).c_str(), m[4]);
      }
    }
  }
  return 0;
}
