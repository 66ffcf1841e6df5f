#ifndef NOLT_TESTS_SUPPORT_NUMBERED_LINES_H_
#define NOLT_TESTS_SUPPORT_NUMBERED_LINES_H_

// Self-checking log lines for load and crash tests. A payload
//
//   @<run>:<writer>:<seq>:<length>:<filler of `length` letters>#
//
// says who wrote it and how long it is, so a reader can tell a whole line
// from a torn or merged one. A line may carry a prefix in front of the '@'.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/filesystem.hpp>

#include "support/files.h"

namespace nolt_test {

struct line_id {
  int run = 0;
  int writer = 0;
  int seq = 0;
  bool operator<(const line_id& o) const {
    return std::tie(run, writer, seq) < std::tie(o.run, o.writer, o.seq);
  }
  bool operator==(const line_id& o) const {
    return run == o.run && writer == o.writer && seq == o.seq;
  }
};

inline char filler_char(const line_id& id, std::size_t i) {
  return static_cast<char>('a' + (static_cast<std::size_t>(id.run) * 7 +
                                  static_cast<std::size_t>(id.writer) * 31 +
                                  static_cast<std::size_t>(id.seq) * 13 + i) %
                                     26);
}

inline std::string make_payload(const line_id& id, std::size_t length) {
  char head[64];
  std::snprintf(head, sizeof head, "@%d:%d:%d:%zu:", id.run, id.writer, id.seq, length);
  std::string s(head);
  s.reserve(s.size() + length + 1);
  for (std::size_t i = 0; i < length; ++i) s.push_back(filler_char(id, i));
  s.push_back('#');
  return s;
}

// A deterministic length in [min_length, max_length] for a line.
inline std::size_t payload_length(const line_id& id, std::size_t min_length,
                                  std::size_t max_length) {
  std::uint64_t h = static_cast<std::uint64_t>(id.run) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(id.writer) * 0xC2B2AE3D27D4EB4Full ^
                    static_cast<std::uint64_t>(id.seq) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  return min_length + static_cast<std::size_t>(h % (max_length - min_length + 1));
}

// Parses the payload at the end of `line`, which starts at its first '@'.
// Returns false unless the payload is whole and correct.
inline bool parse_payload(const std::string& line, line_id& id, std::size_t& prefix_length) {
  std::size_t at = line.find('@');
  if (at == std::string::npos) return false;
  prefix_length = at;
  std::size_t length = 0;
  int consumed = 0;
  if (std::sscanf(line.c_str() + at, "@%d:%d:%d:%zu:%n", &id.run, &id.writer, &id.seq, &length,
                  &consumed) != 4 ||
      consumed == 0) {
    return false;
  }
  std::size_t body = at + static_cast<std::size_t>(consumed);
  if (line.size() != body + length + 1 || line.back() != '#') return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (line[body + i] != filler_char(id, i)) return false;
  }
  return true;
}

// Whether `prefix` has the layout of a line prefix: tag, timestamp, thread
// tag, each followed as the line builders do.
inline bool plausible_prefix(const std::string& prefix) {
  if (prefix.empty()) return true;
  if (prefix.size() < 1 + 19 + 1 + 1 + 1 || prefix.back() != ' ') return false;
  if (std::string("DIWEA?").find(prefix[0]) == std::string::npos) return false;
  return prefix[5] == '-' && prefix[8] == '-' && prefix[11] == ' ' && prefix[14] == ':';
}

// The content of a set of log files as the checks see it.
struct log_scan {
  std::vector<line_id> lines;    // whole lines, oldest file first, in file order
  std::vector<std::string> bad;  // "file: line" of every line that is not whole
  std::map<line_id, int> count;
  bool tail_unterminated = false;  // some file ends without CR LF
};

// Reads `paths` in order (oldest first) and collects their lines.
inline void scan_files(const std::vector<std::string>& paths, log_scan& scan) {
  for (const std::string& path : paths) {
    std::string all = read_file(path);
    if (!all.empty() && (all.size() < 2 || all.compare(all.size() - 2, 2, "\r\n") != 0)) {
      scan.tail_unterminated = true;
      scan.bad.push_back(path + ": (no line end at the end of the file)");
    }
    for (const std::string& line : read_lines(path)) {
      line_id id;
      std::size_t prefix = 0;
      if (parse_payload(line, id, prefix) && plausible_prefix(line.substr(0, prefix))) {
        scan.lines.push_back(id);
        ++scan.count[id];
      } else {
        scan.bad.push_back(path + ": " + line.substr(0, 120));
      }
    }
  }
}

// The backups FILE.1, FILE.2, ... of `current`, oldest first, stopping at the
// first missing number; `highest` receives the highest number present at all
// (0 to 10) so gaps can be seen.
inline std::vector<std::string> backups_oldest_first(const std::string& current, int& highest,
                                                     int& contiguous) {
  highest = 0;
  contiguous = 0;
  for (int n = 1; n <= 10; ++n) {
    if (boost::filesystem::exists(current + "." + std::to_string(n))) highest = n;
  }
  while (contiguous < 10 &&
         boost::filesystem::exists(current + "." + std::to_string(contiguous + 1)))
    ++contiguous;
  std::vector<std::string> paths;
  for (int n = highest; n >= 1; --n) {
    std::string p = current + "." + std::to_string(n);
    if (boost::filesystem::exists(p)) paths.push_back(p);
  }
  return paths;
}

// The value of a positive integer environment variable, or `fallback`.
inline long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == 0 && n > 0) ? n : fallback;
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_NUMBERED_LINES_H_
