// The process-wide logger: nolt_init once, then build a line and hand it to
// the logger with the same level.
//
// Usage: nolt_example_global [log-dir]   (default: ./nolt-global-logs)

#include <fstream>
#include <iostream>
#include <string>

#include <nolt/nolt.h>

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "nolt-global-logs";
  try {
    nolt::nolt_init(dir.c_str(), 1);  // creates the directory; info and above pass
  } catch (const std::exception& e) {
    std::cerr << "nolt_example_global: " << e.what() << '\n';
    return 1;
  }
  nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();

  log(0, nolt::nolt_string(0, __FILE__, __LINE__, "dropped: below the threshold"));
  log(1, nolt::nolt_string(1, __FILE__, __LINE__, "started with %d argument(s)", argc - 1));
  log(2, nolt::nolt_string(2, __FILE__, __LINE__, L"disk %d%% full", 93));
  log(3, nolt::nolt_add_featureinfo(3, "finished text goes in as it is: 100%"));

  const std::string file = dir + "/LOG";
  std::cout << "lines went to " << file << ":\n" << std::ifstream(file).rdbuf();
  return 0;
}
