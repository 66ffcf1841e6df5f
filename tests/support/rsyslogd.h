#ifndef NOLT_TESTS_SUPPORT_RSYSLOGD_H_
#define NOLT_TESTS_SUPPORT_RSYSLOGD_H_

// A private rsyslogd for one test (POSIX only): runs `rsyslogd -n` with a
// configuration of the test's own, in a directory of the test's own (its
// socket, work directory, pid file and output), with extra environment
// variables that the configuration reads as `echo $NAME`. It listens only on
// loopback and on sockets inside that directory; the system's own syslog is
// never touched. Stopped by its process id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

extern char** environ;

namespace nolt_test {

// The rsyslogd program, or empty when none is installed.
inline std::string rsyslogd_program() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string all(path);
    for (std::size_t start = 0;;) {
      const std::size_t colon = all.find(':', start);
      dirs.push_back(all.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  dirs.push_back("/usr/sbin");
  dirs.push_back("/sbin");
  for (const std::string& d : dirs) {
    const std::string candidate = d + "/rsyslogd";
    if (!d.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

class rsyslog_daemon {
 public:
  // `dir` holds everything of this daemon: NAME.conf is written from
  // `config`; NAME.pid is its pid file.
  rsyslog_daemon(const std::string& dir, const std::string& name, const std::string& config,
                 std::map<std::string, std::string> environment = {})
      : dir_(dir), name_(name), environment_(std::move(environment)) {
    config_ = dir + "/" + name + ".conf";
    std::ofstream(config_) << config;
    boost::filesystem::create_directories(work_dir());
  }
  ~rsyslog_daemon() { kill_hard(); }
  rsyslog_daemon(const rsyslog_daemon&) = delete;
  rsyslog_daemon& operator=(const rsyslog_daemon&) = delete;

  std::string work_dir() const { return dir_ + "/" + name_ + "-work"; }
  std::string log_path() const { return dir_ + "/" + name_ + ".out"; }

  // Starts the daemon and waits at most 10 s for `ready`; false, with the
  // reason in `why`, when it cannot run or does not get ready.
  bool start(const std::function<bool()>& ready, std::string& why) {
    const std::string program = rsyslogd_program();
    if (program.empty()) {
      why = "rsyslogd is not installed (Debian: apt-get install rsyslog rsyslog-relp)";
      return false;
    }
    const std::string pid_file = dir_ + "/" + name_ + ".pid";
    ::unlink(pid_file.c_str());
    std::vector<std::string> args = {program, "-n", "-f", config_, "-i", pid_file};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (const auto& v : environment_) env.push_back(v.first + "=" + v.second);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      why = "cannot start rsyslogd: " + std::string(std::strerror(rc));
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why = "rsyslogd ended at start: " + output();
        return false;
      }
      if (std::chrono::steady_clock::now() > until) {
        why = "rsyslogd did not get ready within 10 s: " + output();
        kill_hard();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // SIGTERM, as a service stop: the daemon writes out what it holds. SIGKILL
  // after 10 s.
  void stop() { end(SIGTERM); }
  // SIGKILL: the daemon dies with whatever it holds in memory.
  void kill_hard() { end(SIGKILL); }

  std::string output() const {
    std::ifstream in(log_path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  void end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

  std::string dir_, name_, config_;
  std::map<std::string, std::string> environment_;
  pid_t pid_ = -1;
};

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_RSYSLOGD_H_
