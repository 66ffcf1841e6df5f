#ifndef NOLT_SYSLOGSINKER_H_
#define NOLT_SYSLOGSINKER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nolt/export.h>
#include <nolt/logger.h>

namespace nolt {

// Where and how a syslogsinker sends. Start from syslogsinker::local() or
// syslogsinker::remote() and change what you need.
struct syslog_options {
  enum transport_kind {
    // A datagram per line to a Unix-domain socket (POSIX only).
    local_socket,
    // A TCP connection to a collector (every platform).
    tcp
  };
  transport_kind transport = local_socket;
  // local_socket: the daemon's socket.
  std::string socket_path = "/dev/log";
  // tcp: the collector's host name or numeric address, and its port.
  std::string host;
  int port = 514;
  // The syslog facility, 0 to 23 (1, user, by default; 16 to 23 are local0
  // to local7).
  int facility = 1;
  // The identifier (APP-NAME, the tag) of every message; empty: the program's
  // name. Bytes outside printable ASCII and '[', ']', ':' become '_'; cut to
  // 48 bytes.
  std::string identifier;
  // Lines that may wait for the sender; more are dropped and counted.
  std::size_t queue_lines = 10000;
  // The longest message in bytes (from '<' to the line's end), 480 or more.
  // The default is what rsyslog keeps of a message under its default
  // maxMessageSize of 8k; raise both together.
  std::size_t max_message_bytes = 8096;
  // How long destruction may take to send what is queued, in milliseconds.
  int stop_wait_ms = 2000;
  // The longest wait between two connection attempts, in milliseconds; the
  // wait starts at 50 ms and doubles after each failure.
  int retry_max_ms = 2000;
};

// Sends every line as one syslog message, to the local daemon or to a
// collector over TCP; add it to a logger (or a CLog) with add_sinker(). The
// line passes intact: nolt's prefix, its thread tag and time, and the text.
//
// Messages. Local: the form glibc's syslog(3) writes (RFC 3164 framing, local
// time, no host name: "<PRI>Mmm dd hh:mm:ss IDENT[PID]: LINE"), because every
// local daemon parses that form, while RFC 5424 over /dev/log is not read by
// all of them. A zero byte becomes "#000"; other bytes pass unchanged.
// Remote: RFC 5424 ("<PRI>1 TIME HOST IDENT PID - - LINE", time in UTC to the
// microsecond) in RFC 6587 octet-counting framing, so any byte of the line,
// zeros and line ends included, arrives as it was; the message is not
// marked as UTF-8 (no byte order mark), since a nolt line need not be. Both:
// trailing CR and LF bytes are dropped; a message longer than
// max_message_bytes is cut between characters and ends with
// " [nolt: cut, the line has N bytes]".
//
// Severity from the level: 0 debug, 1 info, 2 warning, 3 err, 4 notice (the
// "always" level is significant but not an error); below 0 debug, above 4
// notice. write(line) without a level sends at info.
//
// Delivery. A logging call copies the line into a bounded queue and returns;
// it never waits for the socket. One sender thread per sinker sends the queue
// in order. When the daemon or the collector cannot be reached it retries
// with a growing wait (50 ms doubling to retry_max_ms), keeps queueing, and
// sends the queued lines, in order, once it is back; a message that was not
// wholly handed to the system is sent again after a reconnect. TCP carries no
// acknowledgement: messages the system took just before a collector died are
// lost (use a local daemon with a reliable forwarder where that matters).
// When the queue is full, the newest line is dropped and counted; once lines
// flow again the count is reported, as a syslog message at warning and on
// standard error ("nolt: ..."). An outage is reported on standard error once,
// when it starts. status() tells whether lines are reaching the destination
// and how many were dropped.
//
// Lifetime: destruction sends what is queued for at most stop_wait_ms, then
// stops the sender; lines left are counted and reported on standard error.
// That holds at exit() too on POSIX. On Windows, once the process's end has
// ended the sender (a sinker of the process-wide logger, destroyed while the
// DLL unloads), the lines still queued are lost: flush() before returning
// from main.
// After fork() the child's sinker is a working one of its own: it starts
// without the parent's queue (the parent sends those lines), opens its own
// connection and sender thread on its first line, and sends with the child's
// process id.
//
// Thread safety: write(), write_with_level(), flush() and status() are
// thread-safe. Construction and destruction must not overlap other use.
// Errors: the constructor throws std::invalid_argument for a socket path
// that is empty, holds a zero byte or is longer than the system takes, a local socket where the
// platform has none (Windows), a port outside 1..65535, an empty host, a
// facility outside 0..23, a queue of 0 lines or a message limit below 480;
// std::runtime_error for a host that does not resolve; std::system_error when
// the sender thread cannot start. A destination that is down at construction
// is no error: lines queue until it is up. Logging calls throw nothing but
// std::bad_alloc.
class NOLT_API syslogsinker : public sinker {
 public:
  // Options for the local daemon at `socket_path`.
  static syslog_options local(const std::string& socket_path = "/dev/log");
  // Options for a collector at host:port over TCP.
  static syslog_options remote(const std::string& host, int port = 514);

  explicit syslogsinker(const syslog_options& options);
  ~syslogsinker() override;

  void write(const std::string& line) override;
  void write_with_level(int level, const std::string& line) override;

  // Waits until every line queued before the call is sent or dropped, at
  // most stop_wait_ms. Never called by the library.
  void flush() override;

  // writing: the last send succeeded and no line was dropped since the last
  // report. destination: "unix:PATH" or "tcp:HOST:PORT". dropped: lines
  // dropped since writing last stopped; dropped_total: over the sinker's life.
  sink_status status() const override;

  // The syslog severity a level is sent with.
  static int severity(int level);

 private:
  struct state;  // defined in src/sinks/, never installed
  std::shared_ptr<state> state_;
};

}  // namespace nolt

#endif  // NOLT_SYSLOGSINKER_H_
