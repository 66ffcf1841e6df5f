// Sockets on POSIX: descriptors opened with close-on-exec, sends that never
// block past their timeout and never raise SIGPIPE.

#include "platform/socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

namespace nolt {
namespace platform {
namespace {

int descriptor(const socket& s) { return static_cast<int>(s.handle); }

// Waits until `fd` is ready for `events` or `timeout_ms` ends; returns 0,
// EAGAIN on time-out, or the error.
int wait_for(int fd, short events, int timeout_ms) {
  // POLLERR and POLLHUP are reported even though they are not asked for, so 0 can also mean a
  // failed socket; the caller's next call on it finds the error.
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return 0;
    if (r == 0) return EAGAIN;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

// Marking the handle closed makes a second call do nothing. Without that, the destructor would
// close the number again, which by then may belong to another descriptor.
void socket::close() {
  if (handle == closed_handle) return;
  ::close(static_cast<int>(handle));
  handle = closed_handle;
}

int resolve_tcp(const std::string& host, int port, std::vector<socket_address>& addresses,
                std::string& reason) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts. The value
    // returned is the resolver's code either way, not an errno value.
    reason = rc == EAI_SYSTEM ? socket_error_text(errno) : ::gai_strerror(rc);
    return rc;
  }
  // The numeric address and port, for messages.
  collect_addresses(
      found,
      [port](const addrinfo* a) {
        char name[NI_MAXHOST];
        // An address that cannot be put into text is still kept, with an empty text.
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, name, sizeof name, nullptr, 0,
                          NI_NUMERICHOST) != 0) {
          return std::string();
        }
        const std::string text = a->ai_family == AF_INET6 ? "[" + std::string(name) + "]" : name;
        return text + ":" + std::to_string(port);
      },
      addresses);
  ::freeaddrinfo(found);
  return 0;
}

// One byte is kept back for the terminating zero.
std::size_t local_path_limit() { return sizeof(sockaddr_un::sun_path) - 1; }

int connect_local_datagram(const std::string& path, socket& out) {
  out.close();
  sockaddr_un address;
  // The zeroed structure also terminates the path, since the copy below brings no zero byte of its
  // own.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() > local_path_limit()) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // From here the descriptor has an owner, so each early return closes it; errno is read into the
  // result before that happens.
  socket s;
  s.handle = fd;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno;
  }
  out = std::move(s);
  return 0;
}

int connect_tcp(const socket_address& address, int timeout_ms, socket& out) {
  out.close();
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
  // The socket stays non-blocking after the connection is made.
  const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  socket s;
  s.handle = fd;
  if (::connect(fd, sa, static_cast<socklen_t>(address.bytes.size())) != 0) {
    if (errno != EINPROGRESS) return errno;
    int rc = wait_for(fd, POLLOUT, timeout_ms);
    if (rc == EAGAIN) return ETIMEDOUT;
    if (rc != 0) return rc;
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable only says that the attempt has ended; SO_ERROR tells whether it succeeded,
    // for example 0 or ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  out = std::move(s);
  return 0;
}

int send_bytes(socket& s, const char* data, std::size_t size, int timeout_ms, std::size_t& sent) {
  sent = 0;
  // One deadline covers all waits: with 1000 ms, a first wait of 300 ms leaves about 700 ms for
  // the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (sent < size) {
    const ssize_t n = ::send(descriptor(s), data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return errno;
    // Once the deadline has passed this polls with 0 ms, so a full buffer gives EAGAIN at once.
    const int rc = wait_for(descriptor(s), POLLOUT, milliseconds_left(deadline));
    if (rc != 0) return rc;
  }
  return 0;
}

bool stream_peer_closed(socket& s) {
  pollfd p{descriptor(s), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char discard[512];
  const ssize_t n = ::recv(descriptor(s), discard, sizeof discard, MSG_DONTWAIT);
  // Unexpected data means the peer is still there; a close queued behind it is found by a later
  // call.
  if (n > 0) return false;
  return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::string socket_error_text(int error) { return std::generic_category().message(error); }

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string program_name() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#else
  return std::string();
#endif
}

}  // namespace platform
}  // namespace nolt
