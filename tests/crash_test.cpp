// SIGKILL at random moments of a write and rotation storm, many times, each
// time followed by a restart on the same directory. Every file carrying a
// backup's name must hold only whole lines, no line may appear twice, the
// restarted sink must find its backups and go on numbering them, and the
// files read oldest to newest must give every writer's lines in order
// without holes. NOLT_CRASH_RUNS sets the number of killed runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "sinks/fault_hooks.h"
#include "support/files.h"
#include "support/numbered_lines.h"
#include "support/posix.h"
#include "support/temp_dir.h"

#if NOLT_TEST_POSIX
#  include <sys/stat.h>

#  include <cstdlib>
#endif

namespace {

#if NOLT_TEST_POSIX

using nolt_test::line_id;
namespace fs = boost::filesystem;

const int storm_writers = 4;

// Names that carry a backup's name: LOG.<digits>.
std::vector<std::string> backup_named_files(const std::string& dir) {
  std::vector<std::string> out;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(0, 4, "LOG.") == 0 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

bool whole_line(const std::string& line, line_id& id) {
  std::size_t prefix = 0;
  return nolt_test::parse_payload(line, id, prefix) &&
         nolt_test::plausible_prefix(line.substr(0, prefix));
}

// Splits a line that a kill tore and a later line completed: the torn piece
// followed by a whole line. Returns false for anything else.
bool split_torn(const std::string& line, line_id& id) {
  for (std::size_t at = 1; at < line.size(); ++at) {
    const char c = line[at];
    const bool starts =
        c == '@' || (std::string("DIWEA").find(c) != std::string::npos && at + 1 < line.size() &&
                     line[at + 1] >= '0' && line[at + 1] <= '9');
    if (starts && whole_line(line.substr(at), id)) return true;
  }
  return false;
}

// Whether `line` is the start of a line that a kill cut short and a later
// run ended with a line end of its own.
bool torn_piece(const std::string& line) {
  const std::size_t at = line.find('@');
  if (at == std::string::npos) return line.size() < 40 && line.find('#') == std::string::npos;
  if (!nolt_test::plausible_prefix(line.substr(0, at))) return false;
  line_id id;
  std::size_t length = 0;
  int consumed = 0;
  if (std::sscanf(line.c_str() + at, "@%d:%d:%d:%zu:%n", &id.run, &id.writer, &id.seq, &length,
                  &consumed) != 4 ||
      consumed == 0) {
    return line.find_first_not_of("0123456789:", at + 1) == std::string::npos;
  }
  const std::string whole = nolt_test::make_payload(id, length);
  const std::string piece = line.substr(at);
  return piece.size() < whole.size() && whole.compare(0, piece.size(), piece) == 0;
}

struct file_key {
  dev_t device;
  ino_t inode;
  off_t size;
  long mtime_ns;
  bool operator<(const file_key& o) const {
    return std::tie(device, inode, size, mtime_ns) <
           std::tie(o.device, o.inode, o.size, o.mtime_ns);
  }
};

// Checks that every backup-named file holds only whole lines. Files already
// checked unchanged are skipped. Counts lines torn by a kill in the current
// file that later reached a backup.
void check_backups_whole(const std::string& dir, std::set<file_key>& checked, int& torn) {
  for (const std::string& path : backup_named_files(dir)) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      ADD_FAILURE() << path << " is not a regular file";
      continue;
    }
    file_key key{st.st_dev, st.st_ino, st.st_size,
                 st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L};
    if (checked.count(key)) continue;
    const std::string all = nolt_test::read_file(path);
    if (!all.empty()) {
      EXPECT_EQ("\r\n", all.substr(all.size() - std::min<std::size_t>(2, all.size())))
          << path << " ends inside a line: a partial copy under a backup's name";
    }
    for (const std::string& line : nolt_test::read_lines(path)) {
      line_id id;
      if (whole_line(line, id)) continue;
      if (split_torn(line, id) || torn_piece(line)) {
        ++torn;
        continue;
      }
      ADD_FAILURE() << path << " holds a broken line: " << line.substr(0, 100);
      break;
    }
    checked.insert(key);
  }
}

// Whether a rollover's hidden files (LOG.~c…, LOG.~s…) are there.
bool rollover_under_way(const std::string& dir) {
  boost::system::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().compare(0, 5, "LOG.~") == 0) return true;
  }
  return false;
}

struct run_record {
  int run;
  bool killed;
};

#endif  // NOLT_TEST_POSIX

TEST(Crash, KilledStormsLeaveWholeBackupsAndRestartsContinueNumbering) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  const long runs = nolt_test::env_number("NOLT_CRASH_RUNS", 12);
  nolt_test::temp_dir dir;
  const std::string current = dir.file("LOG");
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::set<file_key> checked;
  int torn = 0;
  int highest_before = 0;
  int caught_in_rollover = 0;

  for (int run = 0; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool last = run == runs;  // a clean run that ends by itself
    nolt_test::child_process child({NOLT_STORM_PROGRAM, "clog", dir.str(), std::to_string(run),
                                    std::to_string(storm_writers), last ? "2000" : "0", "20",
                                    "3000"});
    ASSERT_TRUE(child.started());
    if (last) {
      ASSERT_TRUE(child.wait_for(std::chrono::minutes(5)));
      ASSERT_TRUE(child.exited_with(0)) << "status " << child.raw_status();
    } else {
      // Kill at a random moment, or right when a rollover or a pass is under
      // way.
      const auto start = std::chrono::steady_clock::now();
      const int mode = static_cast<int>(random() % 3);
      const auto limit = std::chrono::milliseconds(mode == 0 ? 30 + random() % 1500 : 4000);
      while (child.running() && std::chrono::steady_clock::now() - start < limit) {
        if (mode == 1 && rollover_under_way(dir.str())) {
          ++caught_in_rollover;
          break;
        }
        if (mode == 2 && fs::exists(current + ".0")) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(child.running()) << "the storm ended by itself, status " << child.raw_status();
      child.kill_hard();
      ASSERT_TRUE(child.wait_for(std::chrono::seconds(30)));
      ASSERT_TRUE(child.killed());
    }
    check_backups_whole(dir.str(), checked, torn);
    int highest = 0, contiguous = 0;
    nolt_test::backups_oldest_first(current, highest, contiguous);
    EXPECT_GE(highest, highest_before) << "backups were lost across a restart";
    highest_before = highest;
    if (::testing::Test::HasFailure()) {
      for (fs::directory_iterator it(dir.path()), end; it != end; ++it) {
        std::cout << it->path().filename().string() << " "
                  << (fs::is_regular_file(it->path()) ? fs::file_size(it->path()) : 0) << "\n";
      }
      return;
    }
  }

  // After the clean run: no FILE.0 left, and the whole history in order.
  int highest = 0, contiguous = 0;
  std::vector<std::string> files = nolt_test::backups_oldest_first(current, highest, contiguous);
  EXPECT_FALSE(fs::exists(current + ".0"));
  files.push_back(current);
  std::vector<line_id> lines;
  std::vector<std::string> places;  // file and line number of each line
  for (const std::string& path : files) {
    std::size_t number = 0;
    for (const std::string& line : nolt_test::read_lines(path)) {
      ++number;
      line_id id;
      if (whole_line(line, id) || split_torn(line, id)) {
        lines.push_back(id);
        places.push_back(fs::path(path).filename().string() + ":" + std::to_string(number));
      }
    }
  }
  std::map<line_id, std::size_t> seen;                   // the index of each line's first place
  std::map<std::pair<int, int>, std::vector<int>> seqs;  // (run, writer) -> seqs
  int previous_run = -1;
  bool runs_in_order = true;
  int doubled = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const line_id& id = lines[i];
    const auto first = seen.emplace(id, i);
    // The first few places say where a doubling came from; the count, how much.
    if (!first.second && ++doubled <= 3)
      ADD_FAILURE() << "line @" << id.run << ":" << id.writer << ":" << id.seq
                    << " appears twice: " << places[first.first->second] << " and " << places[i];
    runs_in_order = runs_in_order && id.run >= previous_run;
    previous_run = std::max(previous_run, id.run);
    seqs[{id.run, id.writer}].push_back(id.seq);
  }
  EXPECT_EQ(0, doubled) << "lines that appear twice";
  EXPECT_TRUE(runs_in_order) << "an older run's lines follow a newer run's";
  if (doubled > 0) {
    for (const std::string& path : files)
      std::cout << fs::path(path).filename().string() << " " << fs::file_size(path) << "\n";
  }
  const int oldest_run = lines.empty() ? 0 : lines.front().run;
  for (const auto& entry : seqs) {
    const std::vector<int>& s = entry.second;
    SCOPED_TRACE("run " + std::to_string(entry.first.first) + " writer " +
                 std::to_string(entry.first.second));
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    EXPECT_EQ(static_cast<std::size_t>(s.back() - s.front() + 1), s.size()) << "lines missing";
    if (entry.first.first != oldest_run) {
      EXPECT_EQ(0, s.front()) << "the start of a run is missing";
    }
  }
  for (int w = 0; w < storm_writers; ++w) {
    const std::vector<int>& s = seqs[std::make_pair(static_cast<int>(runs), w)];
    EXPECT_TRUE(!s.empty() && s.back() == 1999) << "the clean run lost lines";
  }
  std::cout << runs << " killed runs (" << caught_in_rollover << " during a rollover's copy), "
            << highest << " backups, " << torn << " lines torn by a kill\n";
#endif
}

#if NOLT_TEST_POSIX

// After ended runs 0 .. last - 1 and a clean run `last` of `lines` lines per
// writer on `dir`: every line of every run there exactly once, in order,
// nothing but the file and its backups left, and the clean run whole.
void expect_every_line_once(const nolt_test::temp_dir& dir, int last, long lines) {
  int highest = 0;
  std::vector<std::string> files;
  for (int n = 999; n >= 1; --n) {
    const std::string name = dir.file("LOG." + std::to_string(n));
    if (!fs::exists(name)) {
      EXPECT_TRUE(highest == 0) << "backups numbered with a gap at " << n;
      continue;
    }
    if (highest == 0) highest = n;
    files.push_back(name);
  }
  files.push_back(dir.file("LOG"));
  for (fs::directory_iterator it(dir.path()), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    EXPECT_TRUE(name == "LOG" || name.find_first_not_of("0123456789", 4) == std::string::npos)
        << name << " left behind";
  }
  std::map<std::pair<int, int>, std::vector<int>> seqs;
  std::map<line_id, int> seen;
  int torn_lines = 0;
  for (const std::string& path : files) {
    for (const std::string& line : nolt_test::read_lines(path)) {
      line_id id;
      if (!whole_line(line, id) && !split_torn(line, id)) {
        ++torn_lines;
        continue;
      }
      EXPECT_EQ(1, ++seen[id]) << "line @" << id.run << ":" << id.writer << ":" << id.seq;
      seqs[{id.run, id.writer}].push_back(id.seq);
    }
  }
  EXPECT_LE(torn_lines, storm_writers * last);
  for (int run = 0; run <= last; ++run) {
    for (int w = 0; w < storm_writers; ++w) {
      const std::vector<int>& s = seqs[{run, w}];
      SCOPED_TRACE("run " + std::to_string(run) + " writer " + std::to_string(w));
      // A writer of an ended run may not have logged yet.
      if (run < last && s.empty()) continue;
      ASSERT_FALSE(s.empty());
      EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
      EXPECT_EQ(0, s.front());
      EXPECT_EQ(static_cast<std::size_t>(s.back() + 1), s.size()) << "lines missing";
      if (run == last) {
        EXPECT_EQ(lines - 1, s.back());
      }
    }
  }
}

// Runs the storm program as run `run` on `dir`, ended after `step` of a
// rollover (or of the recovery), at most 60 s.
void end_storm_after(const nolt_test::temp_dir& dir, int run, nolt::sinks::rollover_step step) {
  ::setenv("NOLT_STORM_EXIT_AFTER", std::to_string(static_cast<int>(step)).c_str(), 1);
  nolt_test::child_process ended({NOLT_STORM_PROGRAM, "clog", dir.str(), std::to_string(run),
                                  std::to_string(storm_writers), "0", "20", "300"});
  ::unsetenv("NOLT_STORM_EXIT_AFTER");
  ASSERT_TRUE(ended.wait_for(std::chrono::seconds(60)));
  ASSERT_TRUE(ended.exited_with(nolt::sinks::fault_hooks::exit_code)) << ended.raw_status();
}

// Runs the storm program as run `run` on `dir`, `lines` lines per writer, to
// its end.
void run_storm(const nolt_test::temp_dir& dir, int run, long lines) {
  nolt_test::child_process restarted({NOLT_STORM_PROGRAM, "clog", dir.str(), std::to_string(run),
                                      std::to_string(storm_writers), std::to_string(lines), "20",
                                      "300"});
  ASSERT_TRUE(restarted.wait_for(std::chrono::seconds(60)));
  ASSERT_TRUE(restarted.exited_with(0)) << restarted.raw_status();
}

#endif  // NOLT_TEST_POSIX

// The process ends (as a kill would end it) right after each step of a
// rollover in turn; a restart on the same directory mends what it left:
// every line written before the end is there exactly once, in order, and
// the restarted run's lines all follow.
TEST(Crash, EndedAfterEachRolloverStepRestartKeepsEveryLineOnce) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  const int steps = static_cast<int>(nolt::sinks::rollover_step::shifted) + 1;
  ::setenv("NOLT_STORM_ROLLOVER", "65536", 1);
  ::setenv("NOLT_STORM_BACKUPS", "999", 1);
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("ended after step " + std::to_string(step));
    nolt_test::temp_dir dir;
    end_storm_after(dir, 0, static_cast<nolt::sinks::rollover_step>(step));
    run_storm(dir, 1, 500);
    expect_every_line_once(dir, 1, 500);
  }
  ::unsetenv("NOLT_STORM_ROLLOVER");
  ::unsetenv("NOLT_STORM_BACKUPS");
#endif
}

// A rollover ends after its copy, before the file was emptied, with lines
// in its side file; the restart that puts them back after the file's
// content ends too, before it removes the side file. The next restart must
// not put them back a second time.
TEST(Crash, EndedWhileARestartPutsASideFileBackKeepsEveryLineOnce) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  ::setenv("NOLT_STORM_ROLLOVER", "65536", 1);
  ::setenv("NOLT_STORM_BACKUPS", "999", 1);
  nolt_test::temp_dir dir;
  // The delay before the copy lets the writers fill the side file.
  ::setenv("NOLT_STORM_DELAY_MS", "50", 1);
  end_storm_after(dir, 0, nolt::sinks::rollover_step::copied);
  ::unsetenv("NOLT_STORM_DELAY_MS");
  bool side_with_lines = false;
  for (fs::directory_iterator it(dir.path()), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, 6, "LOG.~s") == 0 && fs::file_size(it->path()) > 0) side_with_lines = true;
  }
  ASSERT_TRUE(side_with_lines);
  end_storm_after(dir, 1, nolt::sinks::rollover_step::side_recovered);
  run_storm(dir, 2, 500);
  expect_every_line_once(dir, 2, 500);
  ::unsetenv("NOLT_STORM_ROLLOVER");
  ::unsetenv("NOLT_STORM_BACKUPS");
#endif
}

}  // namespace
