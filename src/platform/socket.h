#ifndef NOLT_PLATFORM_SOCKET_H_
#define NOLT_PLATFORM_SOCKET_H_

// The sockets and process facts of the syslog sinker, one implementation per
// platform (socket_posix.cpp, socket_win32.cpp).
//
// Errors are returned as error numbers, 0 for success: errno values on POSIX;
// on Windows the Winsock error (WSAGetLastError) mapped to the C runtime's
// errno value where one exists (WSAECONNREFUSED gives ECONNREFUSED), else the
// Winsock number itself. error_text() names either kind. Nothing throws
// except std::bad_alloc. All functions are thread-safe; one socket is used by
// one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nolt {
namespace platform {

// A socket: a descriptor on POSIX, a SOCKET on Windows. Move-only; closed
// on destruction. Not inherited by child processes.
class socket {
 public:
  socket() = default;
  ~socket() { close(); }
  socket(socket&& other) noexcept : handle(other.handle) { other.handle = closed_handle; }
  socket& operator=(socket&& other) noexcept {
    if (this != &other) {
      close();
      handle = other.handle;
      other.handle = closed_handle;
    }
    return *this;
  }
  socket(const socket&) = delete;
  socket& operator=(const socket&) = delete;

  bool is_open() const { return handle != closed_handle; }
  // Stands in for close(2) / closesocket. Closing the copy a fork child
  // inherited leaves the parent's connection open.
  void close();

  // For the platform implementation only.
  static const std::intptr_t closed_handle = -1;
  std::intptr_t handle = closed_handle;
};

// One address of a stream socket, as the resolver returned it.
struct socket_address {
  std::vector<unsigned char> bytes;  // a sockaddr of its family
  std::string text;                  // the numeric address and port, for messages
};

// For the platform implementations: the milliseconds left until `deadline`,
// 0 once it has passed.
inline int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// For the platform implementations: copies each entry of a getaddrinfo list
// to `addresses`, with the text `describe(entry)` gives it.
template <typename address_list, typename describer>
void collect_addresses(const address_list* list, describer describe,
                       std::vector<socket_address>& addresses) {
  for (const address_list* a = list; a != nullptr; a = a->ai_next) {
    socket_address address;
    const auto* begin = reinterpret_cast<const unsigned char*>(a->ai_addr);
    address.bytes.assign(begin, begin + a->ai_addrlen);
    address.text = describe(a);
    addresses.push_back(std::move(address));
  }
}

// Resolves `host` (a name or a numeric IPv4 or IPv6 address) and `port` for
// TCP. On failure returns non-zero and sets `reason` to the resolver's text.
// Stands in for getaddrinfo.
int resolve_tcp(const std::string& host, int port, std::vector<socket_address>& addresses,
                std::string& reason);

// The longest path, in bytes, that a Unix-domain socket address holds
// (107 on Linux); 0 where the platform has no datagram Unix-domain socket
// (Windows).
std::size_t local_path_limit();

// Opens a Unix-domain datagram socket connected to `path`.
// Stands in for socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC) and connect.
int connect_local_datagram(const std::string& path, socket& out);

// Opens a TCP connection to `address`, waiting at most `timeout_ms`
// (ETIMEDOUT when that runs out). Stands in for socket, a non-blocking
// connect and poll (WSAPoll on Windows).
int connect_tcp(const socket_address& address, int timeout_ms, socket& out);

// Sends `data`, waiting at most `timeout_ms` in all for room in the socket's
// buffer. `sent` receives the bytes sent, also on failure; a datagram is sent
// whole or not at all. Returns EAGAIN when the wait ran out first. Never
// raises SIGPIPE. Stands in for send(MSG_DONTWAIT | MSG_NOSIGNAL) and poll.
int send_bytes(socket& s, const char* data, std::size_t size, int timeout_ms, std::size_t& sent);

// Whether the peer of a stream socket that the peer never writes to has
// closed or reset the connection: it is readable. Reads and discards what
// arrived. Does not wait. Stands in for poll and recv.
bool stream_peer_closed(socket& s);

// The system's text for an error number from this header.
std::string socket_error_text(int error);

// The machine's name. Stands in for gethostname / GetComputerNameExA.
std::string host_name();

// Stands in for getpid / GetCurrentProcessId.
std::uint32_t process_id();

// The name of the running program without its directory (and on Windows
// without ".exe"), or empty when it cannot be read.
// Stands in for program_invocation_short_name / GetModuleFileNameA.
std::string program_name();

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_SOCKET_H_
