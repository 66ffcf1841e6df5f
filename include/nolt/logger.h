#ifndef NOLT_LOGGER_H_
#define NOLT_LOGGER_H_

#include <atomic>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <nolt/export.h>
#include <nolt/status.h>

namespace nolt {

// A destination for finished log lines. Implementations must accept
// concurrent write() calls and serialise them themselves: the logger takes no
// lock. Sinkers are owned by the logger they are added to (shared by every
// logger they are added to) and are destroyed through this interface.
struct NOLT_API sinker {
  // Receives one finished line without a line end; the destination adds its
  // own. `line` is valid only during the call. Whatever this throws reaches
  // the caller of logger::operator().
  virtual void write(const std::string& line) = 0;

  // Receives one finished line together with the level it was logged at
  // (the level the logger was called with, also for finished text that has
  // no prefix). The logger calls this form; the default passes the line on
  // to write(line), so a sinker that has no use for the level overrides
  // write(line) alone.
  virtual void write_with_level(int level, const std::string& line);

  // Never called by the library.
  virtual void flush() = 0;

  // Whether lines reach the destination. The default, for sinkers that
  // cannot tell, reports writing and names no destination. Thread-safe in
  // every sinker of the library; takes no lock a write() holds for long.
  virtual sink_status status() const;

  virtual ~sinker();
};

// Sends each line at or above the threshold to every sinker, in the order
// they were added, on the calling thread.
//
// Thread safety: operator() is thread-safe and takes no lock; so are
// set_minlevel() and get_minlevel() (the threshold is a relaxed atomic word,
// a dispatch sees the old or the new value). add_sinker() and set_logpath()
// are not thread-safe: call them before the logger is shared.
}  // namespace nolt

class CLog;

namespace nolt {

class NOLT_API logger : private boost::noncopyable {
 public:
  // Threshold 0, empty path, no sinkers.
  logger();

  // Destroys the sinkers, first-added first (a sinker shared with another
  // logger only when this was its last holder), then the path.
  virtual ~logger();

  // Any value is accepted.
  void set_minlevel(int level);
  // Inline, so a caller's threshold test costs one load and no call.
  int get_minlevel() const { return minlevel.load(std::memory_order_relaxed); }

  // Stores a copy of `path` (null is taken as empty); nothing in the library
  // reads it back.
  void set_logpath(const char* path);

  // Takes ownership of `s`, which must come from `new`, even if this throws
  // (std::bad_alloc): the sinker is then destroyed before the exception
  // leaves. A null pointer, or a sinker this logger already holds, adds
  // nothing. A sinker that another logger (or CLog) holds is shared with it:
  // both write to it, and it is destroyed with the last of them. Different
  // loggers may add sinkers at once (a process-wide lock notes the owners).
  void add_sinker(sinker* s);

  // Dispatches `line` to every sinker when `level >= get_minlevel()`; a line
  // below the threshold costs one comparison and no call. A passing line is
  // copied once, into a buffer of the calling thread that is reused (a sinker
  // may dispatch again from write()); every sinker sees that copy. A logger
  // whose one sinker is a nolt::filesinker hands it the line itself, and the
  // sink's own copy (the line with its line end) is that one copy. Whatever
  // a sinker throws reaches the caller; the sinkers after it miss that line
  // only. Returns *this, so calls can be chained.
  logger& operator()(int level, const std::string& line) {
    if (level < minlevel.load(std::memory_order_relaxed)) return *this;
    return dispatch(level, line);
  }

  // The status of every sinker, in the order they were added. Thread-safe
  // once the sinkers are added, like operator().
  std::vector<sink_status> status() const;
  // True when every sinker reports writing (also with no sinker at all).
  bool writing() const;

 private:
  // CLog hands its lines to a lone file sink itself.
  friend class ::CLog;

  logger& dispatch(int level, const std::string& line);

  std::atomic<int> minlevel;
  std::string logpath;
  std::vector<boost::shared_ptr<sinker>> sinkers;
};

}  // namespace nolt

#endif  // NOLT_LOGGER_H_
