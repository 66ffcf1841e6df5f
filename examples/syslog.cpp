// Logging to a file and to syslog at once: a CLog writes its own file and
// sends every line to the local syslog daemon, or to a collector over TCP.
// Each line arrives in both, whole; the syslog sinker never makes a logging
// call wait for the daemon.
//
// Usage: nolt_example_syslog [log-dir] [socket-path | host:port]
//        (defaults: ./nolt-syslog-logs and /dev/log)
//
// To see the messages arrive without touching the system's syslog, run a
// private rsyslogd (see examples/rsyslog/ and docs/shipping.md) or listen
// with: socat -u UNIX-RECV:/tmp/log.sock STDOUT & nolt_example_syslog logs /tmp/log.sock

#include <clocale>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>

#include <nolt/nolt.h>

#include "to_wide.h"

namespace {

// "host:port" names a collector; anything else is a socket path.
nolt::syslog_options destination(const std::string& where) {
  const std::string::size_type colon = where.rfind(':');
  if (colon != std::string::npos && where.find('/') == std::string::npos) {
    return nolt::syslogsinker::remote(where.substr(0, colon), std::stoi(where.substr(colon + 1)));
  }
  return nolt::syslogsinker::local(where);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string dir = argc > 1 ? argv[1] : "nolt-syslog-logs";
  const std::string where = argc > 2 ? argv[2] : "/dev/log";
  boost::filesystem::create_directories(dir);
  const std::string file = dir + "/app.log";

  CLog log(to_wide(file));
  nolt::syslog_options options;
  try {
    options = destination(where);
  } catch (const std::exception&) {
    std::cerr << "nolt_example_syslog: not a port in " << where << '\n';
    return 2;
  }
  options.identifier = "nolt-example";
  options.facility = 16;       // local0
  options.stop_wait_ms = 500;  // at exit, wait at most this long for the daemon
  nolt::syslogsinker* syslog = nullptr;
  try {
    syslog = new nolt::syslogsinker(options);
  } catch (const std::exception& e) {
    // A bad path, port or host is an error at set-up; the file still works.
    std::cerr << "nolt_example_syslog: " << e.what() << '\n';
    return 1;
  }
  log.add_sinker(syslog);  // the CLog owns it from here

  log.info(L"order %d shipped to %s", 1017, L"Lyon");
  log.warn(L"stock of %s below %d", L"bolts", 20);
  log.alarm(L"payment service did not answer in %d ms", 3000);
  log.always(std::wstring(L"finished text: no prefix, level always (notice)"));

  syslog->flush();  // waits, within a bound, until the lines are sent
  const nolt::sink_status st = syslog->status();
  std::cout << "lines went to " << file << ":\n" << std::ifstream(file).rdbuf();
  std::cout << "syslog " << st.destination << ": "
            << (st.writing ? "writing" : "not writing (" + st.reason + ")") << '\n';
  return 0;
}
