// What the syslog sinker adds to a logging call: CLog::info with its file,
// then with a syslog sinker beside the file (local datagram socket, TCP to
// loopback), the sinker alone, and the floor of a synchronous syslog sink,
// one send(2) of a datagram per call (what syslog(3) costs the caller).
// The daemon is a reader thread of this program on its own socket, so the
// figures show the caller's hand-off, not a daemon's speed. Rounds
// interleave the set-ups; the table shows medians from this one run.
//
// Usage: nolt_syslog_bench [--quick] [--dir DIR]   (default DIR: /dev/shm, else /tmp)

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nolt/nolt.h>

namespace {

namespace fs = std::filesystem;

// The five set-ups under test. A new one needs a label, a place in main's setups array, and a
// branch in each test inside run() that picks the daemon, the file name and the sink. send_floor
// builds a CLog as well, but its workers never log through it.
enum class setup { file_only, file_and_local, file_and_tcp, local_only, send_floor };

const char* label(setup s) {
  switch (s) {
    case setup::file_only:
      return "CLog::info, file";
    case setup::file_and_local:
      return "CLog::info, file + syslogsinker (local socket)";
    case setup::file_and_tcp:
      return "CLog::info, file + syslogsinker (TCP loopback)";
    case setup::local_only:
      return "CLog::info, no file (empty name) + syslogsinker (local socket)";
    case setup::send_floor:
      return "floor: send(2) of the datagram on the caller's thread";
  }
  return "?";
}

// A stand-in daemon: drains a Unix datagram socket or TCP connections.
class drain {
 public:
  // Takes ownership of fd, which the destructor closes. The thread starts in the constructor body,
  // after every member is initialised, because run() reads running_ at once.
  explicit drain(int fd, bool stream) : fd_(fd), stream_(stream) {
    thread_ = std::thread([this] { run(); });
  }
  // The join must come before the close, since the thread polls fd_ until it sees the cleared
  // flag. That takes at most about one 20 ms poll timeout when no data is arriving.
  ~drain() {
    running_ = false;
    thread_.join();
    ::close(fd_);
  }

 private:
  // Slot 0 of fds is the socket given to the constructor; later slots are accepted TCP
  // connections, closed here on the way out. Received bytes are thrown away.
  void run() {
    std::vector<char> buffer(1 << 16);
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    while (running_) {
      // A timeout and a failed poll are treated alike: go round again and recheck running_.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        // In stream mode slot 0 is the listener, so it is accepted from, not read. push_back may
        // move the array, which is why the loop indexes and holds no reference. The new entry has
        // revents 0 and is skipped until the next poll fills it in.
        if (stream_ && i == 0) {
          const int peer = ::accept(fd_, nullptr, nullptr);
          if (peer >= 0) fds.push_back({peer, POLLIN, 0});
          continue;
        }
        if (::recv(fds[i].fd, buffer.data(), buffer.size(), 0) == 0) fds[i].events = 0;
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }
  int fd_;
  bool stream_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Returns a bound datagram socket that the caller owns, or ends the program. The zeroed address
// and the "- 1" in strncpy keep sun_path terminated; a longer path would be cut short.
int bind_local(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  int size = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// The address leaves sin_port at 0, so the kernel picks a free port; getsockname then reads it
// back for the sinker to connect to.
int listen_tcp(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// dropped stays 0 for the set-ups without a syslog sinker.
struct result {
  double ns_per_call = 0;
  std::uint64_t dropped = 0;
};

// Measures one set-up once. The order matters: the daemon's socket exists before anything connects
// to it, and at the end the log goes before the daemon, so the reader is still draining while the
// sinker shuts down.
result run(setup s, int threads, long lines, const std::string& dir) {
  static int serial = 0;
  // A fresh directory per run gives each bind a path that does not exist yet, and each log file
  // starts empty.
  const std::string run_dir = dir + "/run" + std::to_string(++serial);
  fs::create_directories(run_dir);
  const std::string socket_path = run_dir + "/log.sock";
  std::unique_ptr<drain> daemon;
  int port = 0;
  if (s == setup::file_and_local || s == setup::local_only || s == setup::send_floor) {
    daemon.reset(new drain(bind_local(socket_path), false));
  } else if (s == setup::file_and_tcp) {
    const int fd = listen_tcp(port);
    daemon.reset(new drain(fd, true));
  }

  const std::wstring file =
      s == setup::local_only ? std::wstring() : fs::path(run_dir + "/bench.log").wstring();
  // A CLog with an empty name has an inert file sink, which says so on
  // standard error once: not shown here.
  const int saved_stderr = ::dup(2);
  if (file.empty()) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  std::unique_ptr<CLog> log(new CLog(file));
  // Flushes while descriptor 2 still points at /dev/null, so no buffered text comes out after the
  // restore.
  std::fflush(stderr);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  log->SetPriority(1);
  nolt::syslogsinker* sink = nullptr;
  if (s == setup::file_and_local || s == setup::local_only || s == setup::file_and_tcp) {
    nolt::syslog_options o = s == setup::file_and_tcp
                                 ? nolt::syslogsinker::remote("127.0.0.1", port)
                                 : nolt::syslogsinker::local(socket_path);
    o.queue_lines = static_cast<std::size_t>(lines);  // room for every line: nothing dropped
    o.stop_wait_ms = 30000;
    sink = new nolt::syslogsinker(o);
    log->add_sinker(sink);
  }
  int floor_fd = -1;
  if (s == setup::send_floor) {
    floor_fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
    ::connect(floor_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // Division rounds down, so the threads together never log more than lines, the queue's capacity.
  // With 4 threads, 200000 lines give 50000 each.
  const long per_thread = lines / threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // Workers report in and spin until go is set. The clock starts only once all are waiting,
      // which keeps thread creation out of the figure.
      ++ready;
      while (!go.load()) std::this_thread::yield();
      if (s == setup::send_floor) {
        char message[128];
        // Formatting is inside the timed loop, as the logging calls format too. For i = 12345 the
        // text ends in "disk 45% full id=12345".
        for (long i = 0; i < per_thread; ++i) {
          const int n = std::snprintf(message, sizeof message,
                                      "<14>Dec 24 10:00:00 bench[1]: I2026-12-24 10:00:00.000 "
                                      "1f3c disk %ld%% full id=%ld",
                                      i % 100, i);
          ::send(floor_fd, message, static_cast<std::size_t>(n), 0);
        }
        return;
      }
      for (long i = 0; i < per_thread; ++i) {
        log->info(L"disk %d%% full id=%d", static_cast<int>(i % 100), static_cast<int>(i));
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result r;
  // This is the time one thread spends per call, not wall time over all calls. With 4 threads,
  // 200000 lines and 0.1 s, it is 0.1e9 * 4 / 200000 = 2000 ns, where the overall rate would
  // suggest 500.
  r.ns_per_call = seconds * 1e9 * threads / static_cast<double>(per_thread * threads);
  if (sink != nullptr) {
    // Flushing comes after the clock has stopped, so it adds nothing to ns_per_call. The sinker is
    // used here while the log it was added to is still alive.
    sink->flush();
    r.dropped = sink->status().dropped_total;
  }
  log.reset();
  if (floor_fd >= 0) ::close(floor_fd);
  daemon.reset();
  fs::remove_all(run_dir);
  return r;
}

// Sorts its own copy, leaving the caller's rounds in order. v must not be empty. The round counts
// used, 3 and 5, are odd, so index 1 or 2 is the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      std::fprintf(stderr, "usage: nolt_syslog_bench [--quick] [--dir DIR]\n");
      return 2;
    }
  }
  // The process id keeps benchmarks running at the same time out of each other's directories.
  const std::string dir = base + "/nolt-syslog-bench-" + std::to_string(::getpid());
  fs::create_directories(dir);
  const int rounds = quick ? 3 : 5;
  const long lines = quick ? 50000 : 200000;
  // file_only must stay first: times[0] is the base of the "vs. file only" column.
  const setup setups[] = {setup::file_only, setup::file_and_local, setup::file_and_tcp,
                          setup::local_only, setup::send_floor};
  const int thread_counts[] = {1, 4};

  std::printf("## syslog sinker: nanoseconds per logging call, median of %d rounds, %ld lines\n\n",
              rounds, lines);
  std::printf("Files in %s. The daemon is a reader thread on the benchmark's own socket.\n\n",
              base.c_str());
  std::printf("| set-up | threads | ns per call | vs. file only | dropped |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: |\n");
  bool failed = false;
  for (int threads : thread_counts) {
    std::vector<std::vector<double>> times(std::size(setups));
    std::vector<std::uint64_t> dropped(std::size(setups));
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < std::size(setups); ++i) {
        const result r = run(setups[i], threads, lines, dir);
        times[i].push_back(r.ns_per_call);
        // Drops add up over all rounds, while the times are kept apart for the median.
        dropped[i] += r.dropped;
        // Progress dots go to standard error, so a redirected table stays intact.
        std::fputc('.', stderr);
      }
    }
    const double base_ns = median(times[0]);
    for (std::size_t i = 0; i < std::size(setups); ++i) {
      const double ns = median(times[i]);
      std::printf("| %s | %d | %.0f | %.2f | %llu |\n", label(setups[i]), threads, ns, ns / base_ns,
                  static_cast<unsigned long long>(dropped[i]));
      // One dropped line in any round makes the exit status 1, since a run that lost lines did not
      // do the work being compared. The table is still printed in full.
      failed = failed || dropped[i] != 0;
    }
  }
  std::fputc('\n', stderr);
  fs::remove_all(dir);
  return failed ? 1 : 0;
}
