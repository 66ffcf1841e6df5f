#ifndef NOLT_TESTS_SUPPORT_LOG_CHECK_H_
#define NOLT_TESTS_SUPPORT_LOG_CHECK_H_

// The whole-log check of the load and sharing tests: a log of numbered
// lines (support/numbered_lines.h) written by `writers` writers of each run,
// `lines` lines each.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "support/numbered_lines.h"

namespace nolt_test {

// Checks the log `dir`/LOG with up to `limit` backups, each line written
// `copies` times (once per sink that received it): backups numbered
// without gaps and each ending with a line end, no FILE.0 and no hidden
// rollover file left, every line whole and found once, and each writer's
// lines in order and without a hole, ending with its last line (starting
// with its first unless the oldest backup dropped out). Returns the number
// of backups. Lines of other runs are an error unless `others_allowed`.
inline int check_numbered_log(const std::string& dir, const std::set<int>& runs, int writers,
                              long lines, int limit = 10, int copies = 1,
                              bool others_allowed = false) {
  const std::string current = dir + "/LOG";
  int highest = 0;
  for (int n = 1; n <= limit; ++n) {
    if (boost::filesystem::exists(current + "." + std::to_string(n))) highest = n;
  }
  std::vector<std::string> files;
  for (int n = highest; n >= 1; --n) {
    const std::string name = current + "." + std::to_string(n);
    EXPECT_TRUE(boost::filesystem::exists(name)) << "backups numbered with a gap at " << n;
    files.push_back(name);
  }
  files.push_back(current);
  EXPECT_FALSE(boost::filesystem::exists(current + ".0"));
  for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
    EXPECT_NE(0u, it->path().filename().string().find("LOG.~")) << it->path();
  }

  log_scan scan;
  scan_files(files, scan);
  EXPECT_TRUE(scan.bad.empty()) << scan.bad.size() << " torn or foreign lines, first: "
                                << (scan.bad.empty() ? std::string() : scan.bad.front());
  std::size_t duplicates = 0;
  for (const auto& entry : scan.count) duplicates += entry.second != copies;
  EXPECT_EQ(0u, duplicates) << "lines found in more than one place";

  std::map<std::pair<int, int>, std::vector<int>> seqs;
  for (const line_id& id : scan.lines) {
    EXPECT_TRUE(others_allowed || runs.count(id.run)) << "a line of run " << id.run;
    seqs[{id.run, id.writer}].push_back(id.seq);
  }
  const bool dropped = highest == limit;
  for (int run : runs) {
    for (int w = 0; w < writers; ++w) {
      SCOPED_TRACE("run " + std::to_string(run) + " writer " + std::to_string(w));
      const std::vector<int>& s = seqs[{run, w}];
      EXPECT_FALSE(s.empty());
      if (s.empty()) continue;
      EXPECT_TRUE(std::is_sorted(s.begin(), s.end())) << "lines out of order";
      EXPECT_EQ(lines - 1, s.back());
      EXPECT_EQ(
          static_cast<std::size_t>(s.back() - s.front() + 1) * static_cast<std::size_t>(copies),
          s.size())
          << "lines missing";
      if (!dropped) {
        EXPECT_EQ(0, s.front());
      }
    }
  }
  return highest;
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_LOG_CHECK_H_
