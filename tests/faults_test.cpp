// Faults around the file sink: a full disk at each step, other programs
// moving, deleting or blocking its files, and the states a crash leaves on
// disk. Lines are numbered payloads (support/numbered_lines.h), so every
// check can say which lines were lost, doubled or torn.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/filesinker.h>

#include "support/files.h"
#include "support/hooks.h"
#include "support/numbered_lines.h"
#include "support/platform_expect.h"
#include "support/posix.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

namespace fs = boost::filesystem;
using nolt_test::line_id;

const int sink_writer = 0;     // lines written through the sink
const int outside_writer = 1;  // lines another program appended
const std::size_t big_line = nolt::filesinker::size_check_bytes + 100;  // forces a size check

using nolt_test::wide;

// A log directory, its sink and a book of every line written, by the sink or
// from outside.
class log_files {
 public:
  explicit log_files(const std::string& dir) : dir_(dir), log_(dir + "/LOG") {}

  void open() { sink_.reset(new nolt::filesinker(wide(dir_).c_str(), nullptr)); }
  void close() { sink_.reset(); }
  nolt::filesinker& sink() { return *sink_; }
  const std::string& log() const { return log_; }
  std::string backup(int n) const { return log_ + "." + std::to_string(n); }

  // Writes one numbered line through the sink; it counts as written even if
  // the rollover after it throws.
  void write(std::size_t length = 200) {
    line_id id{0, sink_writer, seq_++};
    written_.insert(id);
    sink_->write(nolt_test::make_payload(id, length));
  }

  // Appends whole numbered lines to `path` as another program would, until
  // the file holds at least `size` bytes. Returns false on a write error.
  bool append_outside(const std::string& path, std::uintmax_t size) {
    std::uintmax_t have = fs::exists(path) ? fs::file_size(path) : 0;
    std::string chunk;
    while (have + chunk.size() < size) {
      line_id id{0, outside_writer, outside_seq_++};
      chunk += nolt_test::make_payload(id, 1000) + "\r\n";
      written_.insert(id);
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << chunk;
    return static_cast<bool>(out.flush());
  }

  // Makes the current file pass the rollover size from outside, then writes
  // a line long enough for the sink to look at the size and roll over.
  void force_rollover() {
    append_outside(log_, nolt::filesinker::rollover_size);
    write(big_line);
    sink_->flush();
  }

  bool pass_done() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(log_ + ".0")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Scans `files` and checks that every line in them is whole and was
  // written, none twice; `torn_allowed` lines may be torn. Returns the ids
  // found.
  std::set<line_id> scan(const std::vector<std::string>& files, std::size_t torn_allowed = 0) {
    nolt_test::log_scan s;
    nolt_test::scan_files(files, s);
    EXPECT_LE(s.bad.size(), torn_allowed) << (s.bad.empty() ? "" : s.bad.front());
    std::set<line_id> found;
    for (const auto& entry : s.count) {
      EXPECT_EQ(1, entry.second) << "line " << entry.first.writer << ":" << entry.first.seq
                                 << " found " << entry.second << " times";
      EXPECT_TRUE(written_.count(entry.first)) << "a line nobody wrote";
      found.insert(entry.first);
    }
    return found;
  }

  // The files of the log: backups oldest first, then the current file.
  std::vector<std::string> all_files() const {
    std::vector<std::string> files;
    for (int n = 10; n >= 0; --n) {
      if (fs::is_regular_file(backup(n))) files.push_back(backup(n));
    }
    files.push_back(log_);
    return files;
  }

  // Every line written is found exactly once.
  void expect_nothing_lost(const std::vector<std::string>& files) {
    std::set<line_id> found = scan(files);
    std::size_t lost = 0;
    for (const line_id& id : written_) lost += !found.count(id);
    EXPECT_EQ(0u, lost) << "of " << written_.size() << " lines";
  }

  const std::set<line_id>& written() const { return written_; }
  int next_seq() const { return seq_; }

 private:
  std::string dir_;
  std::string log_;
  std::unique_ptr<nolt::filesinker> sink_;
  std::set<line_id> written_;
  int seq_ = 0;
  int outside_seq_ = 0;
};

// ---------------------------------------------------------------- full disk

#define NOLT_MOUNT_OR_SKIP(mount) \
  if (!(mount).mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << (mount).error()

class full_disk : public ::testing::Test {
 protected:
  void SetUp() override { NOLT_SKIP_UNLESS_POSIX(); }
  nolt_test::temp_dir dir;
  std::string mount_point() {
    fs::create_directory(dir.path() / "mnt");
    return dir.file("mnt");
  }
};

#if NOLT_TEST_POSIX

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(full_disk, LinesWrittenAgainOnceSpaceIsBackAndFailureReportedOnce) {
  const std::string where = mount_point();
  nolt_test::tmpfs_mount mount(where, 1 << 20);
  NOLT_MOUNT_OR_SKIP(mount);
  nolt_test::hook_guard hooks;
  hooks->retry_ms = 100;
  log_files files(where);
  files.open();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3000; ++i) ASSERT_NO_THROW(files.write(997));  // 3 MB on 1 MiB
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, count_of(reports, files.log())) << reports;
  EXPECT_FALSE(files.sink().status().writing);
  EXPECT_EQ(ENOSPC, files.sink().status().error);
  const std::uint64_t dropped = files.sink().status().dropped;
  EXPECT_GE(dropped, 1900u);

  ASSERT_TRUE(mount.resize(64 << 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int first_after = files.next_seq();
  for (int i = 0; i < 100; ++i) ASSERT_NO_THROW(files.write(997));
  EXPECT_TRUE(files.sink().status().writing);
  EXPECT_EQ(dropped, files.sink().status().dropped_total);
  // One line may be torn where the disk filled up, and one says how many
  // were dropped; all later ones are whole.
  EXPECT_NE(std::string::npos, nolt_test::read_file(files.log())
                                   .find(": " + std::to_string(dropped) + " lines dropped since "));
  std::set<line_id> found = files.scan({files.log()}, 2);
  for (int seq = first_after; seq < files.next_seq(); ++seq) {
    EXPECT_TRUE(found.count(line_id{0, sink_writer, seq})) << seq;
  }
  EXPECT_GE(found.size(), 900u);  // about 1 MiB got in before the disk filled
}

TEST_F(full_disk, FailedCopyToFirstBackupKeepsLinesAndBackupsThenRollsOver) {
  const std::string where = mount_point();
  nolt_test::tmpfs_mount mount(where, 15 << 20);  // room for the file, not for its copy
  NOLT_MOUNT_OR_SKIP(mount);
  nolt_test::hook_guard hooks;
  hooks->retry_ms = 100;
  log_files files(where);
  files.append_outside(files.backup(1), 5000);
  files.append_outside(files.backup(2), 5000);
  const std::string old1 = nolt_test::read_file(files.backup(1));
  const std::string old2 = nolt_test::read_file(files.backup(2));
  files.open();
  files.append_outside(files.log(), nolt::filesinker::rollover_size);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) ASSERT_NO_THROW(files.write(i == 0 ? big_line : 200));
  files.sink().flush();
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, count_of(reports, "nolt: ")) << reports;
  EXPECT_NE(std::string::npos, reports.find("cannot copy the file to its first backup")) << reports;
  EXPECT_FALSE(fs::exists(files.backup(0)));
  std::size_t hidden = 0;
  for (fs::directory_iterator it(where), end; it != end; ++it)
    hidden += it->path().filename().string().find("LOG.~") == 0;
  EXPECT_EQ(0u, hidden) << "the partial copy and the side file are removed";
  EXPECT_EQ(old1, nolt_test::read_file(files.backup(1)));
  EXPECT_EQ(old2, nolt_test::read_file(files.backup(2)));

  ASSERT_TRUE(mount.resize(64 << 20));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(files.backup(3)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(files.pass_done());
  EXPECT_EQ(old1, nolt_test::read_file(files.backup(2)));
  EXPECT_EQ(old2, nolt_test::read_file(files.backup(3)));
  ASSERT_NO_THROW(files.write());
  files.close();
  files.expect_nothing_lost(files.all_files());
}

TEST_F(full_disk, PassOnAFullDiskKeepsEveryBackup) {
  const std::string where = mount_point();
  nolt_test::tmpfs_mount mount(where, 4 << 20);
  NOLT_MOUNT_OR_SKIP(mount);
  log_files files(where);
  std::vector<std::string> before;
  for (int n = 0; n <= 3; ++n) {
    files.append_outside(files.backup(n), 100000);
    before.push_back(nolt_test::read_file(files.backup(n)));
  }
  files.append_outside(files.log(), 1000);
  {  // Fill the disk to the last byte.
    std::FILE* filler = std::fopen((where + "/filler").c_str(), "wb");
    ASSERT_NE(nullptr, filler);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    while (std::fputc('f', filler) != EOF) {
    }
    std::fclose(filler);
  }
  // The sink finds FILE.0 and shifts it at once, on the full disk.
  files.open();
  ASSERT_TRUE(files.pass_done());
  for (int n = 0; n <= 3; ++n) EXPECT_EQ(before[n], nolt_test::read_file(files.backup(n + 1))) << n;
  fs::remove(where + "/filler");
  ASSERT_TRUE(mount.resize(64 << 20));
  ASSERT_NO_THROW(files.force_rollover());
  ASSERT_TRUE(files.pass_done());
  files.close();
  files.expect_nothing_lost(files.all_files());
}

#endif  // NOLT_TEST_POSIX

// ------------------------------------------------------- other programs

class interference : public ::testing::Test {
 protected:
  nolt_test::temp_dir dir;
  log_files files{dir.str()};
};

// Writes lines until `done` holds (at most about 5 s of lines).
template <typename Predicate>
bool write_until(log_files& files, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    files.write();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(interference, CurrentFileRenamedKeepsEveryLineInOneOfTheTwoFiles) {
  // Windows refuses to rename or delete an open file.
  NOLT_SKIP_UNLESS_POSIX();
  files.open();
  for (int i = 0; i < 50; ++i) files.write();
  fs::rename(files.log(), dir.file("LOG.moved"));
  ASSERT_TRUE(write_until(files, [&] { return fs::exists(files.log()); }));
  for (int i = 0; i < 50; ++i) ASSERT_NO_THROW(files.write());
  files.close();
  files.expect_nothing_lost({dir.file("LOG.moved"), files.log()});
}

TEST_F(interference, CurrentFileDeletedIsCreatedAgain) {
  // Windows refuses to rename or delete an open file.
  NOLT_SKIP_UNLESS_POSIX();
  files.open();
  for (int i = 0; i < 50; ++i) files.write();
  fs::remove(files.log());
  ASSERT_TRUE(write_until(files, [&] { return fs::exists(files.log()); }));
  const int first_after = files.next_seq();
  for (int i = 0; i < 50; ++i) ASSERT_NO_THROW(files.write());
  files.close();
  std::set<line_id> found = files.scan({files.log()});
  for (int seq = first_after; seq < files.next_seq(); ++seq) {
    EXPECT_TRUE(found.count(line_id{0, sink_writer, seq})) << seq;
  }
}

TEST_F(interference, DeletedBackupLeavesTheOthersShifting) {
  files.open();
  for (int r = 0; r < 4; ++r) {
    files.force_rollover();
    ASSERT_TRUE(files.pass_done());
  }
  std::set<line_id> gone = files.scan({files.backup(2)});
  fs::remove(files.backup(2));
  for (int r = 0; r < 2; ++r) {
    ASSERT_NO_THROW(files.force_rollover());
    ASSERT_TRUE(files.pass_done());
  }
  files.close();
  std::set<line_id> found = files.scan(files.all_files());
  for (const line_id& id : files.written()) EXPECT_EQ(!gone.count(id), found.count(id) == 1);
}

TEST_F(interference, BackupHeldOpenWhilePassesRun) {
  if (!nolt_test::open_files_can_vanish) GTEST_SKIP() << nolt_test::no_vanishing_reason;
  files.open();
  files.force_rollover();
  ASSERT_TRUE(files.pass_done());
  const std::string held_content = nolt_test::read_file(files.backup(1));
  std::ifstream held(files.backup(1), std::ios::binary);
  ASSERT_TRUE(held.is_open());
  for (int r = 0; r < 2; ++r) {
    ASSERT_NO_THROW(files.force_rollover());
    ASSERT_TRUE(files.pass_done());
  }
  EXPECT_EQ(held_content, nolt_test::read_file(files.backup(3)));
  files.close();
  files.expect_nothing_lost(files.all_files());
}

// A directory in place of FILE.10 blocks every pass at the limit: FILE.9
// cannot move. Logging goes on; the rolled-over content of the blocked
// rollovers is kept (only the oldest backups may drop out), and once the
// directory is gone rotation resumes.
TEST_F(interference, BackupReplacedByDirectoryLosesNoNewContent) {
  for (int n = 1; n <= 9; ++n) files.append_outside(files.backup(n), 3000);
  std::set<line_id> oldest = files.written();
  files.open();
  fs::create_directories(fs::path(files.backup(10)) / "inside");
  for (int r = 0; r < 3; ++r) ASSERT_NO_THROW(files.force_rollover());
  for (int i = 0; i < 10; ++i) ASSERT_NO_THROW(files.write());
  EXPECT_TRUE(fs::is_directory(fs::path(files.backup(10)) / "inside"));

  fs::remove_all(files.backup(10));
  ASSERT_NO_THROW(files.force_rollover());
  ASSERT_TRUE(files.pass_done());
  files.close();
  std::set<line_id> found = files.scan(files.all_files());
  std::size_t lost = 0;
  for (const line_id& id : files.written()) lost += !oldest.count(id) && !found.count(id);
  EXPECT_EQ(0u, lost) << "lines of the blocked rollovers lost";
}

// ------------------------------------------------------ states a crash leaves

class crash_state : public ::testing::Test {
 protected:
  nolt_test::temp_dir dir;
  log_files files{dir.str()};
};

// A kill mid-write leaves the last line torn: the next run's first line
// starts on a line of its own.
TEST_F(crash_state, TornLastLineOfAnEarlierRunIsEndedBeforeTheFirstLine) {
  files.append_outside(files.log(), 3000);
  {
    std::ofstream out(files.log(), std::ios::binary | std::ios::app);
    out << "@0:9:0:50:torn";  // a kill cut this line short
  }
  files.open();
  files.write();
  files.close();
  std::vector<std::string> lines = nolt_test::read_lines(files.log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("@0:9:0:50:torn", lines[lines.size() - 2]);
  line_id id;
  std::size_t prefix;
  EXPECT_TRUE(nolt_test::parse_payload(lines.back(), id, prefix)) << lines.back().substr(0, 80);
}

// The same in a file already past its rollover size, which the restarted
// sink rolls over before its first line: the line is ended before the copy,
// so the backup holds whole lines and the file starts with a line.
TEST_F(crash_state, TornLastLineOfAFileDueForRolloverIsEndedBeforeTheCopy) {
  files.append_outside(files.log(), nolt::filesinker::rollover_size + 1000);
  {
    std::ofstream out(files.log(), std::ios::binary | std::ios::app);
    out << "@0:9:0:50:torn";
  }
  files.open();
  files.sink().flush();
  files.write();
  files.close();
  const std::string backup = nolt_test::read_file(files.backup(1));
  ASSERT_GE(backup.size(), 16u);
  EXPECT_EQ("@0:9:0:50:torn\r\n", backup.substr(backup.size() - 16));
  std::vector<std::string> lines = nolt_test::read_lines(files.log());
  ASSERT_EQ(1u, lines.size());
  line_id id;
  std::size_t prefix;
  EXPECT_TRUE(nolt_test::parse_payload(lines.front(), id, prefix)) << lines.front().substr(0, 80);
}

// A kill after the rollover's copy reached FILE.0 and before the file was
// emptied leaves the same content twice.
TEST_F(crash_state, KilledBetweenCopyAndEmptyingLeavesNoLineInTwoFiles) {
  files.append_outside(files.log(), nolt::filesinker::rollover_size + 1000);
  fs::copy_file(files.log(), files.backup(0));
  files.open();
  ASSERT_TRUE(files.pass_done());
  files.write();
  ASSERT_TRUE(files.pass_done());
  files.close();
  files.expect_nothing_lost(files.all_files());
}

// A kill in the middle of a pass at the limit: FILE.9 already moved to
// FILE.10, FILE.8 to FILE.0 not yet moved. The next sink completes the shift
// and keeps every backup.
TEST_F(crash_state, PassKilledHalfwayIsCompletedWithoutLosingABackup) {
  std::map<int, std::string> before;
  for (int n = 0; n <= 10; ++n) {
    if (n == 9) continue;
    files.append_outside(files.backup(n), 2000);
    before[n] = nolt_test::read_file(files.backup(n));
  }
  files.open();
  ASSERT_TRUE(files.pass_done());
  files.close();
  EXPECT_EQ(before[10], nolt_test::read_file(files.backup(10)));
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(before[n], nolt_test::read_file(files.backup(n + 1))) << n;
}

}  // namespace
