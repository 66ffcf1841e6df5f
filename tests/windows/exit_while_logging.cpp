// A program that returns from main while threads log through the
// process-wide logger: the system ends those threads, possibly inside a
// write that holds the C runtime's lock for the log file, before the library
// is detached and the logger destroyed. exit_while_logging.cmake runs it and
// checks that the detach waited for no lock such a thread held.
//
// Usage: exit_while_logging DIR THREADS [PREFILL]
// PREFILL: bytes of old lines the log file holds before the program starts,
// so that the sink's worker stages a copy or a rollover runs at exit.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nolt/global_logger.h>
#include <nolt/lines.h>

namespace {

// The line is formatted once: a logged line allocates nothing, so a thread
// is ended inside the library or the C runtime's write. One ended inside the
// heap would leave the heap's lock taken, which every module's detach takes
// to free its memory.
DWORD WINAPI log_forever(void*) {
  nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();
  const std::string line = nolt::nolt_string(1, __FILE__, __LINE__, "a line of thread %lu",
                                             static_cast<unsigned long>(::GetCurrentThreadId()));
  for (;;) log(1, line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: exit_while_logging DIR THREADS [PREFILL]\n", stderr);
    return 2;
  }
  // The thread that returns from main runs the detach; the check looks for
  // waits of this thread.
  std::printf("main thread %04lx\n", static_cast<unsigned long>(::GetCurrentThreadId()));
  std::fflush(stdout);
  const int threads = std::atoi(argv[2]);
  const long prefill = argc > 3 ? std::atol(argv[3]) : 0;
  ::CreateDirectoryA(argv[1], nullptr);
  if (prefill > 0) {
    std::ofstream old(std::string(argv[1]) + "/LOG", std::ios::binary);
    const std::string line = std::string(98, 'o') + "\r\n";
    for (long at = 0; at < prefill; at += static_cast<long>(line.size())) old << line;
  }
  nolt::nolt_init(argv[1], 0);
  for (int i = 0; i < threads; ++i) {
    HANDLE thread = ::CreateThread(nullptr, 0, log_forever, nullptr, 0, nullptr);
    if (thread == nullptr) return 1;
    ::CloseHandle(thread);
  }
  ::Sleep(20);
  return 0;
}
