#ifndef NOLT_TESTS_SUPPORT_POSIX_H_
#define NOLT_TESTS_SUPPORT_POSIX_H_

// POSIX-only test helpers: child processes, signals, a tmpfs of a chosen
// size. On other systems the tests that need them skip with
// NOLT_SKIP_UNLESS_POSIX(), and nothing below is compiled.

#include <gtest/gtest.h>

#ifdef _WIN32
#  define NOLT_TEST_POSIX 0
#else
#  define NOLT_TEST_POSIX 1
#endif

// Skips the current test where the helpers below do not exist.
#define NOLT_SKIP_UNLESS_POSIX()                                                \
  do {                                                                          \
    if (!NOLT_TEST_POSIX) GTEST_SKIP() << "needs fork, exec, signals or mount"; \
  } while (0)

#if NOLT_TEST_POSIX

#  include <signal.h>
#  include <spawn.h>
#  include <sys/mount.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <cerrno>
#  include <chrono>
#  include <cstring>
#  include <string>
#  include <thread>
#  include <vector>

extern char** environ;

namespace nolt_test {

// A child process started from a program and its arguments. The destructor
// kills and reaps a child still running.
class child_process {
 public:
  explicit child_process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) pid_ = -1;
  }
  ~child_process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (reaped_) return false;
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      return false;
    }
    return true;
  }
  void kill_hard() { ::kill(pid_, SIGKILL); }

  // Waits for the child to end, at most `limit`; true when it ended.
  bool wait_for(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool exited_with(int code) const {
    return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
  }
  bool killed() const { return reaped_ && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL; }
  int raw_status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// A tmpfs mounted on an existing directory, of `size` bytes, unmounted on
// destruction. mounted() is false where mounting is not permitted.
class tmpfs_mount {
 public:
  tmpfs_mount(const std::string& dir, std::size_t size) : dir_(dir) {
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options(size).c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~tmpfs_mount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Grows or shrinks the file system in place; files stay.
  bool resize(std::size_t size) {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options(size).c_str()) == 0;
  }

 private:
  static std::string options(std::size_t size) {
    return "size=" + std::to_string(size) + ",mode=0755";
  }
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// Makes the existing directory `dir` one this process cannot write into
// until destruction: mode 0555, or for root, whom modes do not stop, a
// read-only tmpfs mounted on it. ready() is false where neither is possible.
class unwritable_dir {
 public:
  explicit unwritable_dir(const std::string& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      changed_mode_ = ::chmod(dir.c_str(), 0555) == 0;
    } else {
      mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=65536,mode=0755") == 0;
    }
  }
  ~unwritable_dir() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (changed_mode_) ::chmod(dir_.c_str(), 0755);
  }
  unwritable_dir(const unwritable_dir&) = delete;
  unwritable_dir& operator=(const unwritable_dir&) = delete;

  bool ready() const { return mounted_ || changed_mode_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  bool changed_mode_ = false;
};

}  // namespace nolt_test

#endif  // NOLT_TEST_POSIX

#endif  // NOLT_TESTS_SUPPORT_POSIX_H_
