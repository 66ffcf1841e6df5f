// Input at and past the edges: levels far outside 0..4, megabyte messages,
// embedded zeros, and log names that cannot name a log file. Each has a
// defined result.
#include <chrono>
#include <climits>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/clog.h>
#include <nolt/filesinker.h>
#include <nolt/global_logger.h>
#include <nolt/lines.h>

#include "support/files.h"
#include "support/platform_expect.h"
#include "support/recording_sinker.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

namespace fs = boost::filesystem;

using nolt_test::wide;

// The message part of a prefixed line: everything after the thread tag.
template <typename String>
String message_of(const String& line) {
  // The space after the timestamp (19 or 23 characters), then the one after
  // the thread tag.
  const typename String::size_type stamp_end = line.find(' ', 20);
  if (stamp_end == String::npos) return String();
  const typename String::size_type tag_end = line.find(' ', stamp_end + 1);
  return tag_end == String::npos ? String() : line.substr(tag_end + 1);
}

const int far_levels[] = {INT_MIN, -1000000, -1, 5, 1000000, INT_MAX};

TEST(BadInput, LevelsOutsideTheTableGetTheQuestionMarkTag) {
  for (int level : far_levels) {
    SCOPED_TRACE(level);
    EXPECT_EQ('?', nolt::nolt_add_featureinfo(level, "m")[0]);
    EXPECT_EQ(L'?', nolt::nolt_add_featureinfo(level, L"m")[0]);
    EXPECT_EQ('?', nolt::nolt_string(level, nullptr, 0, "%d", level)[0]);
    EXPECT_EQ('?', nolt::nolt_string(level, nullptr, 0, L"%d", level)[0]);
    EXPECT_EQ("m", message_of(nolt::nolt_add_featureinfo(level, "m")));
  }
}

TEST(BadInput, ExtremeLevelsAndThresholdsCompareAsSignedIntegers) {
  auto seen = std::make_shared<nolt_test::record>();
  CLog log(L"");  // an inert file sink: nothing on disk
  log.add_sinker(new nolt_test::recording_sinker(seen));
  log.SetPriority(INT_MIN);
  log(INT_MIN, "lowest");
  log.debug(std::wstring(L"debug"));
  log.SetPriority(INT_MAX);
  log(INT_MAX, "highest");
  log(INT_MAX - 1, "dropped");
  log.always(L"dropped %d", 4);
  EXPECT_EQ((std::vector<std::string>{"lowest", "debug", "highest"}), seen->snapshot());
}

TEST(BadInput, MegabyteMessagesPassWhole) {
  const std::size_t size = 4u << 20;
  std::string narrow_text(size, 'n');
  narrow_text.back() = 'N';
  std::wstring wide_text(size, L'w');
  wide_text.back() = L'W';
  // EXPECT_TRUE: a failure must not print megabytes.
  EXPECT_TRUE(narrow_text == message_of(nolt::nolt_add_featureinfo(1, narrow_text.c_str())));
  EXPECT_TRUE(wide_text == message_of(nolt::nolt_add_featureinfo(1, wide_text.c_str())));

  // The text form of CLog and the file sink take it as one line, even one
  // larger than the rollover size, which then lands whole in the backup.
  nolt_test::temp_dir dir;
  auto seen = std::make_shared<nolt_test::record>();
  const std::string huge(nolt::filesinker::rollover_size + 4096, 'h');
  {
    CLog log(wide(dir.str()));
    log.add_sinker(new nolt_test::recording_sinker(seen));
    log.warn(wide_text);
    log.warn(wide(huge));
    log.warn(std::wstring(L"after"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(dir.file("LOG.0")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const std::vector<std::string> got = seen->snapshot();
  ASSERT_EQ(3u, got.size());
  EXPECT_TRUE(std::string(size - 1, 'w') + "W" == got[0]);
  // The worker rolls over while lines go on: "after" is in the backup or in
  // the file, once.
  std::vector<std::string> all = nolt_test::read_lines(dir.file("LOG.1"));
  const std::vector<std::string> current = nolt_test::read_lines(dir.file("LOG"));
  all.insert(all.end(), current.begin(), current.end());
  EXPECT_TRUE((std::vector<std::string>{got[0], huge, "after"}) == all);
  EXPECT_TRUE(current.empty() || current == std::vector<std::string>{"after"});
}

TEST(BadInput, EmbeddedZeros) {
  // The text form keeps every character, zeros included; C strings end at
  // their first zero.
  nolt_test::temp_dir dir;
  auto seen = std::make_shared<nolt_test::record>();
  const std::wstring text(L"ab\0cd", 5);
  {
    CLog log(wide(dir.str()));
    log.add_sinker(new nolt_test::recording_sinker(seen));
    log.info(text);
    log.info(L"x%cy", 0);
    log(1, nolt::nolt_add_featureinfo(1, "ab\0cd"));
  }
  const std::vector<std::string> got = seen->snapshot();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(std::string("ab\0cd", 5), got[0]);
  EXPECT_EQ("x", message_of(got[1]));
  EXPECT_EQ("ab", message_of(got[2]));
  EXPECT_EQ(std::string("ab\0cd\r\n", 7), nolt_test::read_file(dir.file("LOG")).substr(0, 7));
}

// What each kind of unusable name gives: a CLog that writes nothing (with a
// report on standard error) or an exception, never a crash or a stray file.
TEST(BadInput, UnusableLogNames) {
  nolt_test::temp_dir dir;
  const std::string plain = dir.file("plain");
  std::ofstream(plain, std::ios::binary) << "a regular file\n";
  const std::string too_long_component = dir.file(std::string(300, 'n'));
  std::string too_long_path = dir.str();
  while (too_long_path.size() < 5000) too_long_path += "/" + std::string(200, 'd');

  struct name_case {
    const char* what;
    std::string name;
    bool throws;
  };
  const name_case cases[] = {
      {"empty", "", false},
      {"through a regular file", plain + "/LOG", false},
      {"a component longer than the file system allows", too_long_component, true},
      {"a path longer than the system allows", too_long_path, nolt_test::overlong_path_throws},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.throws) {
      EXPECT_THROW(CLog log(wide(c.name)), fs::filesystem_error);
      EXPECT_THROW(nolt::filesinker sink(wide(c.name).c_str(), nullptr), fs::filesystem_error);
      continue;
    }
    ::testing::internal::CaptureStderr();
    {
      CLog log(wide(c.name));
      log.info(L"nowhere %d", 1);
      log.info(std::wstring(L"nowhere"));
    }
    EXPECT_NE("", ::testing::internal::GetCapturedStderr());
  }
  // Nothing was created beside the regular file.
  std::size_t entries = 0;
  for (fs::directory_iterator it(dir.path()), end; it != end; ++it) ++entries;
  EXPECT_EQ(1u, entries);
  EXPECT_EQ("a regular file\n", nolt_test::read_file(plain));
}

TEST(BadInput, UnusableLogDirectoriesForNoltInit) {
  // Failed calls change nothing, so they can run in this process.
  nolt_test::temp_dir dir;
  const std::string plain = dir.file("plain");
  std::ofstream(plain) << "x";
  EXPECT_THROW(nolt::nolt_init("", 0), fs::filesystem_error);
  EXPECT_THROW(nolt::nolt_init((plain + "/sub").c_str(), 0), fs::filesystem_error);
  EXPECT_THROW(nolt::nolt_init(dir.file(std::string(300, 'n')).c_str(), 0), fs::filesystem_error);
  try {
    nolt::nolt_init(plain.c_str(), 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("logpath is not a directory", e.what());
  }
}

}  // namespace
