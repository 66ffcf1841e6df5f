#ifndef NOLT_SINKS_SYSLOG_MESSAGE_H_
#define NOLT_SINKS_SYSLOG_MESSAGE_H_

// The syslog messages of the syslog sinker: a nolt line becomes one message
// of one of two forms.
//
// Local (a datagram to the system's daemon), the form glibc's syslog(3)
// writes, which every local daemon parses:
//   <PRI>Mmm dd hh:mm:ss IDENT[PID]: LINE
// with the local time. A zero byte of the line becomes "#000" (some daemons
// end the message at the first zero); other bytes pass as they are.
//
// Remote (TCP to a collector), RFC 5424 in RFC 6587 octet-counting framing:
//   LENGTH SP <PRI>1 YYYY-MM-DDThh:mm:ss.uuuuuuZ HOST IDENT PID - - LINE
// LENGTH counts the bytes after the space; the line's bytes pass unchanged
// (MSG-ANY, no byte order mark: a nolt line need not be UTF-8).
//
// Both forms: trailing CR and LF bytes of the line are dropped. A message
// longer than `limit` bytes (the frame's length prefix not counted) keeps
// the longest start of the line that fits, cut between characters, followed
// by cut_marker_format's note with the line's full length.
//
// Functions are thread-safe (they keep no state) and throw only
// std::bad_alloc.

#include <chrono>
#include <cstddef>
#include <string>

namespace nolt {
namespace sinks {

// The note that ends a cut message; %zu is the line's length in bytes.
extern const char* const cut_marker_format;

// The smallest limit a message may be given: RFC 5424's minimum message size
// every receiver takes.
const std::size_t min_message_limit = 480;

// The severity of a nolt level: 0 debug (7), 1 info (6), 2 warning (4),
// 3 err (3), 4 ("always") notice (5); below 0 debug, above 4 notice.
int severity_of_level(int level);

// The fixed parts of every message of one sinker.
struct message_header {
  int facility = 1;
  std::string identifier;  // made printable ASCII, at most 48 bytes
  std::string host;        // remote form only; "-" when unknown
  unsigned long process_id = 0;
};

// Replaces each byte of `name` outside printable ASCII, and '[', ']', ':',
// with '_' and cuts it to 48 bytes; an empty name gives `fallback`.
std::string printable_name(const std::string& name, const char* fallback);

// Replaces `out` with the local form of `line`.
void format_local(const message_header& header, int severity,
                  std::chrono::system_clock::time_point time, const std::string& line,
                  std::size_t limit, std::string& out);

// Appends the framed remote form of `line` to `out`.
void append_remote(const message_header& header, int severity,
                   std::chrono::system_clock::time_point time, const std::string& line,
                   std::size_t limit, std::string& out);

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_SYSLOG_MESSAGE_H_
