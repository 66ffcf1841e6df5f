// Sockets on Windows: Winsock 2, started once per process; TCP only, since
// Windows has no Unix-domain datagram socket. Sockets are non-blocking and
// waits go through select(), which every Windows version has.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.h"

#include "platform/windows_api.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace nolt {
namespace platform {
namespace {

// Winsock works once WSAStartup has succeeded; it is never cleaned up, since
// a sinker may still send while the process ends.
int start_winsock() {
  // The static is initialised once even when threads race here, and a failure is remembered too:
  // later calls return the same code without another try. WSAStartup returns its error directly,
  // not through WSAGetLastError.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

// The errno value for a Winsock error where the C runtime has one.
int errno_of(int wsa) {
  switch (wsa) {
    // connect_tcp, send_bytes and stream_peer_closed compare with EAGAIN to tell "not yet" from a
    // real failure, so they depend on this mapping.
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINTR:
      return EINTR;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENOTCONN:
      return ENOTCONN;
    // Sending after a shutdown gives EPIPE, as it does on POSIX.
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    default:
      return wsa;
  }
}

int last_error() { return errno_of(::WSAGetLastError()); }

SOCKET native(const socket& s) { return static_cast<SOCKET>(s.handle); }

// Waits until `s` is writable (or readable) or `timeout_ms` ends; returns
// 0, EAGAIN on time-out, or the error. A failed connect shows as an
// exception condition.
int wait_for(SOCKET s, bool write, int timeout_ms) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  // Winsock reports a refused connect in the exception set, not the write set; without this entry
  // the wait would run to its time-out. Such a socket also gives 0 here, and connect_tcp then
  // reads the cause from SO_ERROR.
  FD_SET(s, &failed);
  timeval limit;
  // 2500 ms becomes 2 s and 500000 microseconds.
  limit.tv_sec = timeout_ms / 1000;
  limit.tv_usec = (timeout_ms % 1000) * 1000;
  // Winsock ignores the first argument, which is the highest descriptor plus one elsewhere.
  const int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  if (r == SOCKET_ERROR) return last_error();
  if (r == 0) return EAGAIN;
  return 0;
}

}  // namespace

// Resetting the handle makes a repeated close, such as the destructor's, do nothing.
void socket::close() {
  if (handle == closed_handle) return;
  ::closesocket(native(*this));
  handle = closed_handle;
}

int resolve_tcp(const std::string& host, int port, std::vector<socket_address>& addresses,
                std::string& reason) {
  // Name resolution needs Winsock running, and this may be the first call in the process that
  // does.
  const int started = start_winsock();
  if (started != 0) {
    reason = socket_error_text(errno_of(started));
    return started;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    // On Windows getaddrinfo returns Winsock error numbers, so the ordinary error text serves and
    // gai_strerror is not needed.
    reason = socket_error_text(errno_of(rc));
    return rc;
  }
  // The numeric address and port, for messages.
  collect_addresses(
      found,
      [port](const addrinfo* a) {
        char name[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), name, sizeof name,
                          nullptr, 0, NI_NUMERICHOST) != 0) {
          return std::string();
        }
        // The brackets separate an IPv6 address from its port, as in [::1]:514.
        const std::string text = a->ai_family == AF_INET6 ? "[" + std::string(name) + "]" : name;
        return text + ":" + std::to_string(port);
      },
      addresses);
  ::freeaddrinfo(found);
  return 0;
}

std::size_t local_path_limit() { return 0; }

// Any earlier connection in `out` is closed even though this call cannot succeed, which matches
// the POSIX version.
int connect_local_datagram(const std::string&, socket& out) {
  out.close();
  return EAFNOSUPPORT;
}

int connect_tcp(const socket_address& address, int timeout_ms, socket& out) {
  out.close();
  const int started = start_winsock();
  if (started != 0) return errno_of(started);
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
  // WSA_FLAG_NO_HANDLE_INHERIT is not known to every Windows version: the
  // handle is made non-inheritable afterwards instead.
  const SOCKET s = ::WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) return last_error();
  // The owner closes the socket on each early return below. The error is read before that, so
  // closesocket cannot overwrite it.
  socket owner;
  owner.handle = static_cast<std::intptr_t>(s);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return last_error();
  if (::connect(s, sa, static_cast<int>(address.bytes.size())) != 0) {
    const int error = last_error();
    // A non-blocking connect that is under way reports WSAEWOULDBLOCK, mapped to EAGAIN, where
    // POSIX has EINPROGRESS.
    if (error != EAGAIN) return error;
    const int rc = wait_for(s, true, timeout_ms);
    if (rc == EAGAIN) return ETIMEDOUT;
    if (rc != 0) return rc;
    int failure = 0;
    int length = sizeof failure;
    // The wait ends on success and on failure alike; the pending error tells which, and 0 means
    // connected.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) != 0) {
      return last_error();
    }
    if (failure != 0) return errno_of(failure);
  }
  out = std::move(owner);
  return 0;
}

int send_bytes(socket& s, const char* data, std::size_t size, int timeout_ms, std::size_t& sent) {
  sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (sent < size) {
    // send takes an int length, so large data goes in pieces: 150000 bytes are offered as 65536,
    // 65536 and 18928 when each is taken whole. A shorter send just moves `sent` on by what was
    // taken.
    const std::size_t piece = size - sent < 65536 ? size - sent : 65536;
    const int n = ::send(native(s), data + sent, static_cast<int>(piece), 0);
    if (n != SOCKET_ERROR) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const int error = last_error();
    if (error == EINTR) continue;
    if (error != EAGAIN && error != ENOBUFS) return error;
    // The remaining time shrinks with each wait, so the time-out holds for the whole call; when it
    // is used up, select only looks once and EAGAIN is returned.
    const int rc = wait_for(native(s), true, milliseconds_left(deadline));
    if (rc != 0) return rc;
  }
  return 0;
}

bool stream_peer_closed(socket& s) {
  if (wait_for(native(s), false, 0) != 0) return false;
  char discard[512];
  // No flag against waiting is needed, since connect_tcp made the socket non-blocking.
  const int n = ::recv(native(s), discard, sizeof discard, 0);
  if (n > 0) return false;
  return n == 0 || last_error() != EAGAIN;
}

std::string socket_error_text(int error) {
  // Numbers below the Winsock range are errno values, for instance those errno_of produced, and
  // the C runtime has their texts.
  if (error < WSABASEERR) return std::generic_category().message(error);
  char text[256] = {};
  // The arguments of a message are not supplied, so its inserts must be ignored. A length of 0
  // means no text was found and leads to the numbered fallback below.
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages end with a full stop and a line break, which would split the caller's own
  // message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Winsock error " + std::to_string(error) : message;
}

std::string host_name() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return std::string();
  // On success `size` holds the length without the terminating zero.
  return std::string(name, size);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::string program_name() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name(path, length);
  // Either separator may come last; without one, the whole text is the name.
  const std::string::size_type slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The case of the extension does not matter: C:\tools\App.EXE gives App. A file called just .exe
  // keeps its name, so the result is not emptied.
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
    name.erase(name.size() - 4);
  }
  return name;
}

}  // namespace platform
}  // namespace nolt
