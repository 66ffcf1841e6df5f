// The extras: a console sinker beside the log file, and the logging macros,
// here with the source file and line in front of each message.
//
// Usage: nolt_example_console [log-dir]   (default: ./nolt-console-logs)

// Turns the source location on for the macros of this file.
#define NOLT_LOG_SOURCE_LOCATION 1

#include <exception>
#include <iostream>
#include <string>

#include <nolt/log_macros.h>
#include <nolt/nolt.h>

#include "to_wide.h"

namespace {

int expensive_count() {
  std::cout << "expensive_count() ran\n";
  return 93;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "nolt-console-logs";
  try {
    nolt::nolt_init(dir.c_str(), 1);  // info and above pass
  } catch (const std::exception& e) {
    std::cerr << "nolt_example_console: " << e.what() << '\n';
    return 1;
  }
  // Lines go to the file and to standard output, coloured by level when
  // standard output is a terminal and NO_COLOR is unset.
  nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();
  log.add_sinker(new nolt::consolesinker(nolt::console_stream::standard_output));

  NOLT_DEBUG("dropped, and expensive_count() not called: %d", expensive_count());
  NOLT_INFO("started with %d argument(s)", argc - 1);
  NOLT_WARN(L"disk %d%% full on %s", expensive_count(), L"/var");

  // A CLog with its own file, and the console beside it.
  CLog clog(to_wide(dir + "/clog.log"));
  clog.add_sinker(new nolt::consolesinker(nolt::console_stream::standard_output));
  NOLT_CLOG(clog, alarm, L"alarm %d from a CLog", 3);
  return 0;
}
