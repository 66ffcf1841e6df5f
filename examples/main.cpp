// A tour of nolt: the process-wide logger fed from several threads at several
// levels, a CLog with a file of its own, and a CLogAble-derived class.
//
// Usage: nolt_example [log-dir]   (default: ./nolt-example-logs)

#include <clocale>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nolt/nolt.h>

#include "to_wide.h"

namespace {

// The number of lines in a log file.
long count_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long lines = 0;
  for (std::string::size_type at = all.find('\n'); at != std::string::npos;
       at = all.find('\n', at + 1)) {
    ++lines;
  }
  return lines;
}

// An application class with a log file of its own.
class cache : public CLogAble {
 public:
  explicit cache(const std::wstring& log_file) { CreateLogger(log_file); }
  void put(const std::wstring& key) {
    ++entries;
    getLogger()->info(L"put %s, %d entries", key.c_str(), entries);
  }

 private:
  int entries = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string dir = argc > 1 ? argv[1] : "nolt-example-logs";

  // The process-wide logger: info (1) and above reach dir/LOG.
  try {
    nolt::nolt_init(dir.c_str(), 1);
  } catch (const std::exception& e) {
    std::cerr << "nolt_example: " << e.what() << '\n';
    return 1;
  }
  nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();

  const int thread_count = 4, steps = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 1; i <= steps; ++i) {
        log(0,
            nolt::nolt_string(0, __FILE__, __LINE__, "thread %d: dropped, below the threshold", t));
        log(1, nolt::nolt_string(1, __FILE__, __LINE__, "thread %d: step %d of %d", t, i, steps));
        log(2,
            nolt::nolt_string(2, __FILE__, __LINE__, L"thread %d: wide %s", t, L"\u00e9t\u00e9"));
      }
      log(3, nolt::nolt_add_featureinfo(3, "finished text, taken as it is: 100%"));
    });
  }
  for (std::thread& t : threads) t.join();
  log(4, nolt::nolt_add_featureinfo(4, "all threads done"));

  // A CLog on a file path: its own priority, its own file.
  const std::string app_file = dir + "/app.log";
  {
    CLog app(to_wide(app_file));
    app.SetPriority(2);
    app.info(L"dropped: below the priority %d", app.GetPriority());
    app.warn(L"disk %d%% full on %s", 93, L"/dev/sda1");
    app.alarm(std::wstring(L"finished wide text, no prefix"));
  }

  // A CLogAble-derived class that creates its CLog by name.
  const std::string cache_file = dir + "/cache.log";
  {
    cache c(to_wide(cache_file));
    c.put(L"alpha");
    c.put(L"beta");
  }

  std::cout << "process-wide logger: " << dir << "/LOG: " << count_lines(dir + "/LOG") << " lines\n"
            << "CLog:                " << app_file << ": " << count_lines(app_file) << " lines\n"
            << "CLogAble:            " << cache_file << ": " << count_lines(cache_file)
            << " lines\n";
  return 0;
}
