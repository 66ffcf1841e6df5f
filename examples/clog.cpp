// CLog, a logger with a file of its own, and CLogAble, the base that gives an
// application class its CLog.
//
// Usage: nolt_example_clog [log-dir]   (default: ./nolt-clog-logs)

#include <clocale>
#include <fstream>
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>

#include <nolt/nolt.h>

#include "to_wide.h"

namespace {

// An application class that logs through the CLog it holds.
class job_runner : public CLogAble {
 public:
  void run(int jobs) {
    for (int i = 1; i <= jobs; ++i) getLogger()->info(L"job %d done", i);
    getLogger()->debug(L"dropped: below the priority");
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string dir = argc > 1 ? argv[1] : "nolt-clog-logs";
  boost::filesystem::create_directories(dir);  // CLog creates no directory
  const std::string file = dir + "/app.log";

  // One CLog shared by the program and a job_runner; it lives until both let go.
  boost::shared_ptr<CLog> log(new CLog(to_wide(file)));
  log->SetPriority(1);
  log->warn(L"started as %s", to_wide(argv[0]).c_str());  // "%s" takes wide text
  log->always(std::wstring(L"finished text, no prefix"));

  job_runner runner;
  runner.setLoggerEx(log);
  runner.run(3);

  std::cout << "lines went to " << file << ":\n" << std::ifstream(file).rdbuf();
  return 0;
}
