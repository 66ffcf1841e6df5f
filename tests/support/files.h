#ifndef NOLT_TESTS_SUPPORT_FILES_H_
#define NOLT_TESTS_SUPPORT_FILES_H_

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/platform_expect.h"

namespace nolt_test {

// The bytes of a file, or an empty string when it cannot be read.
inline std::string read_file(const std::string& path) { return read_whole_file(path); }

// The lines of a file split at CR LF; a trailing piece without CR LF is kept
// as a last element so torn lines show up.
inline std::vector<std::string> read_lines(const std::string& path) {
  std::string all = read_file(path);
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = all.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  if (start < all.size()) lines.push_back(all.substr(start));
  return lines;
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_FILES_H_
