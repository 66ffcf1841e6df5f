// What other programs can get from the log: a program the application starts
// does not inherit the log file's descriptor, and the files get the usual
// mode, 0666 less the umask, never wider. What other users can do to a
// shared log directory: symbolic links and FIFOs planted at the log's names,
// before the start or while it runs.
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
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <fstream>

#include "support/files.h"
#include "support/hooks.h"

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

#if NOLT_TEST_POSIX

// A log directory writable by everyone, as /tmp is, with a root-owned 0600
// file outside it holding a secret.
struct shared_directory {
  nolt_test::temp_dir base;
  std::string dir = base.file("logs");
  std::string log = dir + "/LOG";
  std::string victim = base.file("victim");
  shared_directory() {
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 01777);
    std::ofstream(victim, std::ios::binary) << "secret\n";
    ::chmod(victim.c_str(), 0600);
  }
};

// Runs `plant` as the user nobody when the test runs as root (so the entry
// belongs to another user), else as the current user.
template <typename Plant>
void as_other_user(Plant plant) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(plant() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting failed";
}

TEST(Security, EntriesPlantedAtTheLogsNamesAreRefusedAndReported) {
  struct plant_case {
    const char* what;
    const char* name;  // relative to the log directory
    bool link;         // a symbolic link to the victim, else a FIFO
    bool refused;      // else the sink goes on writing and rolls over
    // In the report; null for any (the kernel may refuse another user's link
    // itself: fs.protected_symlinks).
    const char* reason;
  };
  const plant_case cases[] = {
      {"link at the log", "LOG", true, true, nullptr},
      {"FIFO at the log", "LOG", false, true, "not a regular file"},
      {"link at the old staging name", "LOG.~", true, false, nullptr},
      {"FIFO at the old staging name", "LOG.~", false, false, nullptr},
      {"link at a hidden name", "LOG.~c0123456789abcdef", true, false, nullptr},
  };
  for (const plant_case& c : cases) {
    SCOPED_TRACE(c.what);
    shared_directory d;
    const std::string at = d.dir + "/" + c.name;
    as_other_user([&] {
      return c.link ? ::symlink(d.victim.c_str(), at.c_str()) == 0
                    : ::mkfifo(at.c_str(), 0666) == 0;
    });
    ::testing::internal::CaptureStderr();
    {
      // Neither the constructor nor a rollover may block on a FIFO.
      nolt::filesinker sink(wide(d.dir).c_str(), nullptr);
      sink.write("line");
      if (!c.refused) {
        fs::resize_file(d.log, nolt::filesinker::rollover_size);
        sink.write(std::string(nolt::filesinker::size_check_bytes, 'x'));
        sink.flush();
        EXPECT_TRUE(fs::exists(d.log + ".1"));
        EXPECT_TRUE(sink.status().writing);
      } else {
        EXPECT_FALSE(sink.status().writing);
      }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.refused) {
      EXPECT_EQ(0u, err.find("nolt: " + d.log + ": cannot open: " + (c.reason ? c.reason : "")))
          << err;
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    } else {
      EXPECT_EQ("", err);
    }
    EXPECT_EQ("secret\n", nolt_test::read_file(d.victim));
    struct stat st;
    ASSERT_EQ(0, ::stat(d.victim.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
  }
}

TEST(Security, LinkSwappedInForTheLogWhileRunningIsRefused) {
  shared_directory d;
  nolt_test::hook_guard hooks;
  hooks->retry_ms = 50;
  nolt::filesinker sink(wide(d.dir).c_str(), nullptr);
  sink.write("before");
  fs::remove(d.log);
  as_other_user([&] { return ::symlink(d.victim.c_str(), d.log.c_str()) == 0; });
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) {
    sink.write(std::string(nolt::filesinker::size_check_bytes, 'x'));  // forces a size check
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("nolt: " + d.log + ": cannot open: ")) << err;
  EXPECT_EQ("secret\n", nolt_test::read_file(d.victim));
  EXPECT_FALSE(sink.status().writing);
  EXPECT_GT(sink.status().dropped, 0u);
}

// A log file its owner may write but not read (mode 0200) keeps taking
// lines, as it did when the sink opened it write-only.
TEST(Security, WriteOnlyLogFileStillTakesLines) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the sink as another user";
  nolt_test::temp_dir dir;
  const std::string log = dir.file("LOG");
  std::ofstream(log, std::ios::binary) << "kept\r\n";
  ASSERT_EQ(0, ::chown(log.c_str(), 65534, 65534));
  ASSERT_EQ(0, ::chmod(log.c_str(), 0200));
  ::chmod(dir.str().c_str(), 0755);
  as_other_user([&] {
    nolt::filesinker sink(wide(dir.str()).c_str(), nullptr);
    sink.write("appended");
    return sink.status().writing;
  });
  EXPECT_EQ("kept\r\nappended\r\n", nolt_test::read_file(log));
}

TEST(Security, BackupsKeepTheLogsPermissionBits) {
  nolt_test::temp_dir dir;
  const std::string log = dir.file("LOG");
  nolt::filesinker sink(wide(dir.str()).c_str(), nullptr);
  sink.write("first");
  ::chmod(log.c_str(), 0600);  // an administrator's chmod
  for (int r = 0; r < 2; ++r) {
    fs::resize_file(log, nolt::filesinker::rollover_size);
    sink.write(std::string(nolt::filesinker::size_check_bytes, 'x'));
    sink.flush();
  }
  for (const std::string& path : {log, log + ".1", log + ".2"}) {
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
    EXPECT_EQ(0600u, st.st_mode & 07777) << path;
  }
}

#endif  // NOLT_TEST_POSIX

}  // namespace
