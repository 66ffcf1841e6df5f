#ifndef NOLT_TESTS_SUPPORT_STATUS_EXPECT_H_
#define NOLT_TESTS_SUPPORT_STATUS_EXPECT_H_

// Expectations on a file sink that cannot write: what its status query and
// standard error say.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <nolt/status.h>

namespace nolt_test {

// True when `s` is a file sink's own report rather than the default status
// of a sinker that cannot tell (which names no destination).
inline bool sink_reports_status(const nolt::sink_status& s) { return !s.destination.empty(); }

// `s` says not writing, names a destination that contains `path`, and gives
// an error number and its reason.
inline void expect_not_writing(const nolt::sink_status& s, const std::string& path) {
  EXPECT_FALSE(s.writing);
  EXPECT_NE(std::string::npos, s.destination.find(path)) << s.destination;
  EXPECT_NE(0, s.error);
  EXPECT_FALSE(s.reason.empty());
}

// Some line of `text` starts with "nolt: " and contains `path`; and every
// line of it starts with "nolt: ".
inline void expect_reported(const std::string& text, const std::string& path) {
  std::istringstream lines(text);
  bool named = false;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(0u, line.find("nolt: ")) << line;
    if (line.find(path) != std::string::npos) named = true;
  }
  EXPECT_TRUE(named) << "no \"nolt: \" line names " << path << " in:\n" << text;
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_STATUS_EXPECT_H_
