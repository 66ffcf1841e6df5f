#include <nolt/global_logger.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <nolt/filesinker.h>

namespace nolt {
namespace {

// Stands in for the sinkers of the process-wide logger once they are gone at
// exit: counts the lines logged later and reports the first one.
class closed_sinker : public sinker {
 public:
  void write(const std::string&) override {
    if (dropped.fetch_add(1, std::memory_order_relaxed) == 0) {
      std::fputs(
          "nolt: a line logged after the process-wide logger closed at process exit (from a "
          "static object's destructor or an atexit handler) is dropped; nolt_status() counts "
          "the later ones\n",
          stderr);
    }
  }
  void flush() override {}
  sink_status status() const override {
    sink_status s;
    s.writing = false;
    s.reason = "the process-wide logger closed at process exit";
    s.dropped = s.dropped_total = dropped.load(std::memory_order_relaxed);
    return s;
  }

 private:
  std::atomic<std::uint64_t> dropped{0};
};

// Trivially destructible, so they stay readable during and after exit.
std::atomic<logger*> global_logger{nullptr};
std::atomic<bool> global_closed{false};
alignas(logger) unsigned char global_storage[sizeof(logger)];

// Made right after the logger, so it is destroyed where a static logger
// would be. It destroys the logger with its sinkers and makes a closed one in
// the same storage, which references to the old one then name.
struct closer {
  ~closer() {
    logger* const old = global_logger.load();
    const int level = old->get_minlevel();
    old->~logger();
    logger* const closed = new (global_storage) logger;
    closed->set_minlevel(level);
    global_closed.store(true);
    try {
      closed->add_sinker(new closed_sinker);
    } catch (...) {
      // Without memory the late lines are dropped uncounted.
    }
  }
};

}  // namespace
}  // namespace nolt

template <>
nolt::logger& boost::detail::thread::singleton<nolt::logger>::instance() {
  static nolt::logger* const global = [] {
    nolt::logger* const made = new (nolt::global_storage) nolt::logger;
    nolt::global_logger.store(made);
    return made;
  }();
  static nolt::closer closes_at_exit;
  return *global;
}

namespace nolt {

void nolt_init(const char* logpath, int level) {
  if (logpath == nullptr) throw std::invalid_argument("logpath is null");

  // Narrow text goes into the path unconverted on POSIX and through the ANSI
  // code page on Windows, which is what the text is in.
  const boost::filesystem::path dir(logpath);
  // status() throws only for failures other than absence.
  if (!boost::filesystem::exists(boost::filesystem::status(dir))) {
    boost::filesystem::create_directory(dir);
  }
  if (!boost::filesystem::is_directory(boost::filesystem::status(dir))) {
    throw std::runtime_error("logpath is not a directory");
  }

  logger& global = boost::detail::thread::singleton<logger>::instance();
  if (global_closed.load()) {
    std::fprintf(stderr,
                 "nolt: nolt_init(\"%s\") after the process-wide logger closed at process exit "
                 "adds no log file\n",
                 logpath);
    return;
  }
  global.set_logpath(logpath);
  global.set_minlevel(level);

  // The directory's bytes reach the file system as the caller gave them.
  global.add_sinker(new filesinker(std::string(logpath), nullptr));
}

std::vector<sink_status> nolt_status() {
  const logger* const global = global_logger.load();
  if (global == nullptr) return std::vector<sink_status>();
  return global->status();
}

}  // namespace nolt
