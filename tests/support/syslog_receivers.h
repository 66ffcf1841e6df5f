#ifndef NOLT_TESTS_SUPPORT_SYSLOG_RECEIVERS_H_
#define NOLT_TESTS_SUPPORT_SYSLOG_RECEIVERS_H_

// Stand-ins for a syslog daemon in the tests: a TCP collector on loopback
// that splits RFC 6587 octet-counted frames (every platform), and a
// Unix-domain datagram socket that keeps each datagram (POSIX). Each runs a
// thread of its own and keeps what it received behind a mutex.

#ifdef _WIN32
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nolt_test {

#ifdef _WIN32
using native_socket = SOCKET;
const native_socket bad_socket = INVALID_SOCKET;
inline void close_native(native_socket s) { ::closesocket(s); }
inline void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using native_socket = int;
const native_socket bad_socket = -1;
inline void close_native(native_socket s) { ::close(s); }
inline void start_sockets() {}
#endif

// Whether `s` has something to read within `ms`.
inline bool readable(native_socket s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit{0, ms * 1000};
  return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &limit) > 0;
}

// Polls `done` every few milliseconds for at most `ms`; true once it holds.
template <typename F>
bool eventually(F done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP collector on 127.0.0.1. start() listens (on `port`, or on a free
// port when 0) and accepts one connection after another; stop() closes the
// listener and every connection, as a collector that dies.
class tcp_collector {
 public:
  tcp_collector() { start_sockets(); }
  ~tcp_collector() { stop(); }
  tcp_collector(const tcp_collector&) = delete;
  tcp_collector& operator=(const tcp_collector&) = delete;

  bool start(int port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ == bad_socket) return false;
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                 sizeof on);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      close_native(listener_);
      listener_ = bad_socket;
      return false;
    }
    port_ = ntohs(a.sin_port);
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  int connections() const { return connections_; }

  // The messages received so far (each frame's content).
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Bytes that did not parse as a frame.
  std::string garbage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return garbage_;
  }

 private:
  void serve() {
    std::vector<native_socket> peers;
    std::vector<std::string> pending;
    while (running_) {
      if (readable(listener_, 5)) {
        native_socket peer = ::accept(listener_, nullptr, nullptr);
        if (peer != bad_socket) {
          peers.push_back(peer);
          pending.emplace_back();
          ++connections_;
        }
      }
      for (std::size_t i = 0; i < peers.size(); ++i) {
        while (peers[i] != bad_socket && readable(peers[i], 0)) {
          char buffer[65536];
          const int n = static_cast<int>(::recv(peers[i], buffer, sizeof buffer, 0));
          if (n <= 0) {
            close_native(peers[i]);
            peers[i] = bad_socket;
            break;
          }
          pending[i].append(buffer, static_cast<std::size_t>(n));
          split(pending[i]);
        }
      }
    }
    for (native_socket p : peers) {
      if (p != bad_socket) close_native(p);
    }
    close_native(listener_);
    listener_ = bad_socket;
  }

  // Moves every whole frame at the front of `data` to messages_.
  void split(std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
      const std::size_t space = data.find(' ');
      if (space == std::string::npos) return;
      std::size_t length = 0;
      for (std::size_t i = 0; i < space; ++i) {
        if (data[i] < '0' || data[i] > '9' || space > 9) {
          garbage_ += data;
          data.clear();
          return;
        }
        length = length * 10 + static_cast<std::size_t>(data[i] - '0');
      }
      if (data.size() < space + 1 + length) return;
      messages_.push_back(data.substr(space + 1, length));
      data.erase(0, space + 1 + length);
    }
  }

  native_socket listener_ = bad_socket;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::string garbage_;
};

#ifndef _WIN32
// A Unix-domain datagram socket bound to `path` that keeps every datagram.
class datagram_receiver {
 public:
  explicit datagram_receiver(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    running_ = true;
    thread_ = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      while (running_) {
        if (!readable(fd_, 5)) continue;
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(buffer.data(), static_cast<std::size_t>(n));
      }
    });
  }
  ~datagram_receiver() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  datagram_receiver(const datagram_receiver&) = delete;
  datagram_receiver& operator=(const datagram_receiver&) = delete;

  bool bound() const { return running_; }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};
#endif

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_SYSLOG_RECEIVERS_H_
