/*
 * Builds syslog messages from log lines in two forms, a local datagram and a length-prefixed
 * remote frame. Both formatters write a header first, then drop the line's trailing CR and LF
 * bytes and pass the rest to one shared helper that enforces the size limit. The local form
 * replaces the output buffer, while the remote form adds to it.
 */
#include "sinks/syslog_message.h"

#include <cstdio>
#include <ctime>

#include <boost/date_time/c_time.hpp>

#include "platform/platform.h"

namespace nolt {
namespace sinks {
namespace {

const std::size_t max_name = 48;
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The length of `line` without its trailing CR and LF bytes.
std::size_t content_length(const std::string& line) {
  std::size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return n;
}

// Appends `length` bytes of `text` to `out`, which holds a header, so that
// `out` stays within `limit`; a cut leaves the marker with `full` bytes.
void append_within(const char* text, std::size_t length, std::size_t full, std::size_t limit,
                   std::string& out) {
  // A message of exactly `limit` bytes still goes out whole, without the marker.
  if (out.size() + length <= limit) {
    out.append(text, length);
    return;
  }
  char marker[64];
  const int marker_length = std::snprintf(marker, sizeof marker, cut_marker_format, full);
  const std::size_t used = out.size() + static_cast<std::size_t>(marker_length);
  // The marker's size is set aside before the text is cut. With limit 480, a 40-byte header and a
  // 1000-byte line, the marker takes 37 bytes, so room is 480 - 77 = 403. The test keeps the
  // unsigned subtraction from wrapping when header and marker alone reach the limit; no text is
  // kept then.
  const std::size_t room = limit > used ? limit - used : 0;
  out.append(text, platform::narrow_prefix_length(text, length, room));
  out.append(marker, static_cast<std::size_t>(marker_length));
}

void append_number(unsigned long value, std::string& out) { out += std::to_string(value); }

}  // namespace

const char* const cut_marker_format = " [nolt: cut, the line has %zu bytes]";

int severity_of_level(int level) {
  switch (level) {
    case 1:
      return 6;
    case 2:
      return 4;
    case 3:
      return 3;
    default:
      return level <= 0 ? 7 : 5;
  }
}

std::string printable_name(const std::string& name, const char* fallback) {
  std::string out;
  for (char c : name) {
    if (out.size() == max_name) break;
    const auto byte = static_cast<unsigned char>(c);
    // Space (32) is replaced too, since it separates the remote header's fields; brackets and
    // colon delimit the local tag. "my app[1]" becomes "my_app_1_". Each byte of a multibyte
    // character gives its own '_'.
    out.push_back(byte > 32 && byte < 127 && c != '[' && c != ']' && c != ':' ? c : '_');
  }
  return out.empty() ? fallback : out;
}

void format_local(const message_header& header, int severity,
                  std::chrono::system_clock::time_point time, const std::string& line,
                  std::size_t limit, std::string& out) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm buffer{};
  // Where the runtime has no localtime_r, the result is the runtime's own
  // per-thread buffer, not `buffer`.
  const std::tm& fields = *boost::date_time::c_time::localtime(&seconds, &buffer);
  char head[96];
  // The priority is facility * 8 + severity, so facility 1 with severity 6 gives <14>.
  const int head_length = std::snprintf(
      head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", header.facility * 8 + severity,
      months[fields.tm_mon % 12], fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  out.assign(head, static_cast<std::size_t>(head_length));
  out += header.identifier;
  out += '[';
  append_number(header.process_id, out);
  out += "]: ";

  const std::size_t length = content_length(line);
  // Without a zero byte find() gives npos, which is above any length, so the usual line is
  // appended without an escaped copy.
  if (line.find('\0') >= length) {
    append_within(line.data(), length, length, limit, out);
    return;
  }
  std::string escaped;
  escaped.reserve(length + 16);
  for (std::size_t i = 0; i < length; ++i) {
    if (line[i] == '\0') {
      escaped += "#000";
    } else {
      escaped += line[i];
    }
  }
  // The limit applies to the escaped text, where each zero byte has grown to four, but the marker
  // reports the length before escaping.
  append_within(escaped.data(), escaped.size(), length, limit, out);
}

void append_remote(const message_header& header, int severity,
                   std::chrono::system_clock::time_point time, const std::string& line,
                   std::size_t limit, std::string& out) {
  const auto since_epoch = time.time_since_epoch();
  // Keeps only the part below a second: 12.345678 s gives 345678. Times before the epoch can leave
  // a negative remainder, which is printed as 000000.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count() % 1000000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm buffer{};
  const std::tm& fields = *boost::date_time::c_time::gmtime(&seconds, &buffer);
  char head[96];
  const int head_length = std::snprintf(
      head, sizeof head, "<%d>1 %04d-%02d-%02dT%02d:%02d:%02d.%06dZ ",
      header.facility * 8 + severity, fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
      fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<int>(micros < 0 ? 0 : micros));
  std::string message(head, static_cast<std::size_t>(head_length));
  message += header.host;
  message += ' ';
  message += header.identifier;
  message += ' ';
  append_number(header.process_id, message);
  message += " - - ";
  const std::size_t length = content_length(line);
  append_within(line.data(), length, length, limit, message);

  // The length comes first in the frame but is known only once the message is complete, so the
  // message is built apart. That also keeps frames already in `out` from counting towards `limit`.
  append_number(static_cast<unsigned long>(message.size()), out);
  out += ' ';
  out += message;
}

}  // namespace sinks
}  // namespace nolt
