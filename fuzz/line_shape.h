#ifndef NOLT_FUZZ_LINE_SHAPE_H_
#define NOLT_FUZZ_LINE_SHAPE_H_

// Checks shared by the fuzz targets.

#include <cstdlib>
#include <string>

namespace nolt_fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

template <typename Char>
inline bool is_digit(Char c) {
  return c >= '0' && c <= '9';
}

// Checks the prefix of `line` and returns the position of its message.
template <typename String>
inline std::size_t check_prefix(int level, const String& line) {
  static const char tags[] = "DIWEA";
  const char tag = level >= 0 && level <= 4 ? tags[level] : '?';
  check(line.size() >= 1 + 19 + 1 + 1 + 1);
  check(line[0] == static_cast<typename String::value_type>(tag));
  // YYYY-MM-DD HH:MM:SS, then .mmm unless the microseconds were zero.
  const char shape[] = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < sizeof shape - 1; ++i) {
    if (shape[i] == 'd') {
      check(is_digit(line[1 + i]));
    } else {
      check(line[1 + i] == static_cast<typename String::value_type>(shape[i]));
    }
  }
  std::size_t pos = 20;
  if (line[pos] == '.') {
    check(line.size() > pos + 4);
    for (std::size_t i = 1; i <= 3; ++i) check(is_digit(line[pos + i]));
    pos += 4;
  }
  check(line[pos] == ' ');
  ++pos;
  std::size_t tag_start = pos;
  while (pos < line.size() && line[pos] != ' ') {
    const auto c = line[pos];
    check(is_digit(c) || (c >= 'a' && c <= 'f'));
    ++pos;
  }
  check(pos - tag_start >= 1 && pos - tag_start <= 4);
  check(pos < line.size());
  return pos + 1;
}

}  // namespace nolt_fuzz

#endif  // NOLT_FUZZ_LINE_SHAPE_H_
