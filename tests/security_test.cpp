// What other programs can get from the log: a program the application starts
// does not inherit the log file's descriptor, and the files get the usual
// mode, 0666 less the umask, never wider.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/filesinker.h>

#include "support/posix.h"
#include "support/temp_dir.h"
#include "support/text.h"

#if NOLT_TEST_POSIX
#  include <sys/stat.h>
#  include <sys/types.h>
#endif

namespace {

namespace fs = boost::filesystem;

#if NOLT_TEST_POSIX

using nolt_test::wide;

bool wait_for(const std::string& path, bool present) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(path) != present) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The exit code of the child program asked whether it holds `path` open.
int child_holds(const std::string& path) {
  nolt_test::child_process child({NOLT_STORM_PROGRAM, "fds", path});
  if (!child.started() || !child.wait_for(std::chrono::seconds(30))) return -1;
  return child.exited_with(0) ? 0 : child.exited_with(3) ? 3 : -1;
}

#endif

TEST(Security, ChildProgramsDoNotInheritTheLogFile) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  nolt_test::temp_dir dir;
  const std::string log = dir.file("LOG");
  nolt::filesinker sink(wide(dir.str()).c_str(), nullptr);
  sink.write("first");
  {
    // The check itself: a descriptor opened without close-on-exec is seen.
    std::FILE* plain = std::fopen(log.c_str(), "a");
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(3, child_holds(log));
    std::fclose(plain);
  }
  EXPECT_EQ(0, child_holds(log)) << "the log descriptor leaks into child programs";

  // The file the sink opens again after another program removed it.
  fs::remove(log);
  const std::string line(nolt::filesinker::size_check_bytes, 'x');  // forces a size check
  for (int i = 0; i < 100 && !fs::exists(log); ++i) sink.write(line);
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(0, child_holds(log)) << "the re-created log descriptor leaks";
#endif
}

TEST(Security, LogFilesAndBackupsGetTheUsualModeUnderTheUmask) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  struct mode_case {
    mode_t umask;
    mode_t mode;
  };
  const mode_case cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}};
  const mode_t saved = ::umask(022);
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.umask);
    ::umask(c.umask);
    nolt_test::temp_dir dir;
    const std::string log = dir.file("LOG");
    {
      nolt::filesinker sink(wide(dir.str()).c_str(), nullptr);
      sink.write("first");
      fs::resize_file(log, nolt::filesinker::rollover_size);
      sink.write(std::string(nolt::filesinker::size_check_bytes, 'x'));  // rolls over
      ASSERT_TRUE(wait_for(log + ".1", true));
      ASSERT_TRUE(wait_for(log + ".0", false));
    }
    for (const std::string& path : {log, log + ".1"}) {
      struct stat st;
      ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
      EXPECT_EQ(c.mode, st.st_mode & 07777) << path;
    }
  }
  ::umask(saved);
#endif
}

}  // namespace
