#ifndef NOLT_TESTS_SUPPORT_WIN32_H_
#define NOLT_TESTS_SUPPORT_WIN32_H_

// Windows-only test helpers: <windows.h> without its min/max macros, and a
// child process started from a program beside the test's own, as
// support/posix.h starts them on POSIX. Nothing is compiled elsewhere.

#ifdef _WIN32

#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>

#  include <chrono>
#  include <string>
#  include <vector>

namespace nolt_test {

// The path of the program `name` in the directory of the running program.
inline std::string program_beside_this_one(const std::string& name) {
  char own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  std::string path(own, length);
  const std::string::size_type slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// A child process started from a program and its arguments, each quoted
// (none may hold a quote or end with a backslash). It inherits the
// environment. The destructor ends a child still running.
class child_process {
 public:
  explicit child_process(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "\"" : " \"") + a + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info)) {
      process_ = info.hProcess;
      ::CloseHandle(info.hThread);
    }
  }
  ~child_process() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return process_ != nullptr; }
  // Waits for the child to end, at most `limit`; true when it ended.
  bool wait_for(std::chrono::milliseconds limit) {
    return ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  bool exited_with(int code) const { return raw_status() == code; }
  // The exit code (STILL_ACTIVE, 259, while it runs).
  int raw_status() const {
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE process_ = nullptr;
};

}  // namespace nolt_test

#endif  // _WIN32

#endif  // NOLT_TESTS_SUPPORT_WIN32_H_
