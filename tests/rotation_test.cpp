#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <nolt/filesinker.h>

#include "support/files.h"
#include "support/sink_files.h"
#include "support/temp_dir.h"

namespace {

using nolt_test::exists;
using nolt_test::last_tag;

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text << "\r\n";
}

// The backups 0..12 of `file` that exist, each with the tag of its last line.
std::map<int, std::string> backups(const std::string& file) {
  std::map<int, std::string> found;
  for (int n = 0; n <= 12; ++n) {
    std::string name = file + "." + std::to_string(n);
    if (exists(name)) found[n] = last_tag(name);
  }
  return found;
}

struct rotation : ::testing::Test {
  nolt_test::temp_dir dir;
  std::string file = dir.file("LOG");
  std::unique_ptr<nolt::filesinker> open() {
    return std::unique_ptr<nolt::filesinker>(
        new nolt::filesinker(nolt_test::wide(dir.str()).c_str(), nullptr));
  }
};

TEST_F(rotation, BackupsAfterFirstSecondAndEleventhRollover) {
  auto sink = open();
  nolt_test::force_rollover(*sink, file, "r1");
  ASSERT_TRUE(nolt_test::pass_done(file));
  EXPECT_EQ((std::map<int, std::string>{{1, "r1"}}), backups(file));
  EXPECT_EQ(0u, nolt_test::size_of(file));

  nolt_test::force_rollover(*sink, file, "r2");
  ASSERT_TRUE(nolt_test::pass_done(file));
  EXPECT_EQ((std::map<int, std::string>{{1, "r2"}, {2, "r1"}}), backups(file));

  // Back to back: each rollover may arrive while the previous pass runs.
  for (int r = 3; r <= 11; ++r) nolt_test::force_rollover(*sink, file, "r" + std::to_string(r));
  ASSERT_TRUE(nolt_test::pass_done(file));
  std::map<int, std::string> expected;
  for (int n = 1; n <= 10; ++n) expected[n] = "r" + std::to_string(12 - n);
  EXPECT_EQ(expected, backups(file));
}

struct start_case {
  const char* name;
  std::map<int, std::string> on_disk;  // before construction
  int rollovers;
  std::map<int, std::string> expected;  // after the passes
};

TEST_F(rotation, BackupsFoundAtConstruction) {
  std::map<int, std::string> full;
  for (int n = 1; n <= 12; ++n) full[n] = "old" + std::to_string(n);
  std::map<int, std::string> full_shifted{{1, "r1"}, {11, "old11"}, {12, "old12"}};
  for (int n = 2; n <= 10; ++n) full_shifted[n] = "old" + std::to_string(n - 1);

  const start_case cases[] = {
      // Number 10 drops out; numbers above 10 are never touched.
      {"one to twelve", full, 1, full_shifted},
      {"only seven", {{7, "old7"}}, 1, {{1, "r1"}, {8, "old7"}}},
      // The gap moves up with the backups until the oldest drops out.
      {"only seven, four rollovers",
       {{7, "old7"}},
       4,
       {{1, "r4"}, {2, "r3"}, {3, "r2"}, {4, "r1"}}},
      // A FILE.0 of an earlier run is shifted before the first rollover.
      {"leftover zero", {{0, "left"}}, 0, {{1, "left"}}},
      {"leftover zero, then a rollover",
       {{0, "left"}, {1, "older"}},
       1,
       {{1, "r1"}, {2, "left"}, {3, "older"}}},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    nolt_test::temp_dir here;
    std::string log = here.file("LOG");
    for (const auto& b : c.on_disk) put(log + "." + std::to_string(b.first), b.second);
    nolt::filesinker sink(nolt_test::wide(here.str()).c_str(), nullptr);
    ASSERT_TRUE(nolt_test::pass_done(log));
    for (int r = 1; r <= c.rollovers; ++r) {
      nolt_test::force_rollover(sink, log, "r" + std::to_string(r));
      ASSERT_TRUE(nolt_test::pass_done(log));
    }
    EXPECT_EQ(c.expected, backups(log));
  }
}

TEST_F(rotation, FirstBackupLeftByAFailedPassIsShiftedBeforeTheNextRollover) {
  auto sink = open();
  // A directory in the way of FILE.1 makes the pass fail and leave FILE.0.
  boost::filesystem::create_directories(boost::filesystem::path(file + ".1/blocker"));
  nolt_test::force_rollover(*sink, file, "r1");
  boost::filesystem::remove_all(boost::filesystem::path(file + ".1"));
  nolt_test::force_rollover(*sink, file, "r2");
  ASSERT_TRUE(nolt_test::pass_done(file));
  EXPECT_EQ((std::map<int, std::string>{{1, "r2"}, {2, "r1"}}), backups(file));
}

TEST_F(rotation, DestructionWhileWaitingTouchesNoFile) {
  put(file + ".3", "old3");
  open().reset();
  EXPECT_EQ((std::map<int, std::string>{{3, "old3"}}), backups(file));
  EXPECT_TRUE(exists(file));
}

TEST_F(rotation, BackupNamesTooLongForTheFileSystemCountAsAbsent) {
  // NAME.0 to NAME.9 fill 255 bytes, NAME.10 does not.
  std::string name(253, 'n');
  std::string log = dir.file(name);
  nolt::filesinker sink(nolt_test::wide(dir.str()).c_str(), nolt_test::wide(name).c_str());
  nolt_test::force_rollover(sink, log, "r1");
  ASSERT_TRUE(nolt_test::pass_done(log));
  EXPECT_EQ("r1", last_tag(log + ".1"));
}

}  // namespace
