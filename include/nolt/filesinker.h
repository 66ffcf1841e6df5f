#ifndef NOLT_FILESINKER_H_
#define NOLT_FILESINKER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <nolt/export.h>
#include <nolt/logger.h>

namespace nolt {

// Appends lines to a log file, each followed by CR LF and handed to the
// operating system, in one system call, before write() returns. Once the file
// is larger than rollover_size bytes after a line, its content is copied to
// the first backup FILE.0 and the file is emptied (it keeps its name); a
// worker thread owned by the sink then shifts the numbered backups FILE.1
// (newest) to FILE.10 (oldest). A FILE.0 found at construction, left by an
// earlier run, is shifted before the first rollover.
//
// Backups move up by rename, and the copy for FILE.0 is made under the name
// FILE.~ and then renamed, so a backup's name never holds a partial copy. A
// rollover that arrives while a pass has still to shift FILE.0 waits for that
// pass; a FILE.0 that a failed pass left behind gets one more pass first.
// Once the file is within stage_bytes of rollover_size, the worker copies
// it to FILE.~ while lines go on being appended, and tops the copy up at each
// size check, writing the copied part of the file out to the device and
// out of the cache; the rollover then copies only what the worker has not, shuts
// the appends out for the last bytes and empties the file. FILE.0 holds every
// byte written before the file is emptied, also the lines other threads wrote
// during the rollover (at most 1 MiB: appends beyond it wait for the
// rollover). A file that reaches the threshold without that head start (it
// was already past it at open, or one line carried it there) is copied whole
// by the thread whose line triggers the rollover.
//
// The file's size is kept as a count of the bytes this sink wrote since it
// last read the real size. The real size is read at open, after each
// rollover, whenever the count says the threshold is crossed, and at least
// every size_check_bytes written and every size_check_ms while lines are
// written. A sink that is its file's only writer therefore rolls over exactly
// after the line that makes the file larger than rollover_size; where other
// sinks or processes append to the same file, the rollover comes within
// size_check_bytes or size_check_ms of the crossing.
//
// When the path no longer names the open file (another program deleted or
// renamed it), the next size check re-creates the file at its path; lines
// written since the previous check stay with the old file.
//
// Thread safety: write() is thread-safe. Lines from several threads are
// appended at once, each in one system call on a file opened for appending,
// so each arrives whole; the size check, reopening and the rollover shut the
// appends out while they run. Construction and destruction must not overlap
// any other use.
// Errors: a file that cannot be opened at construction is reported once on
// standard error and the sink stays inert (later lines are dropped). A failed
// write (a full disk) or a failed reopen is reported once on standard error
// until a write succeeds again; the line is lost and later lines are written
// when space is back. Filesystem errors of the size check or of a rollover
// leave write() as boost::filesystem::filesystem_error; the file stays open
// and later lines are still written. The worker discards its own errors.
class NOLT_API filesinker : public sinker {
 public:
  // `dir` is the directory of the log file (empty or null: the current
  // directory); `name` the file name within it, or null for "LOG". An empty
  // name names the directory itself, which cannot be opened. An existing file
  // is appended to.
  // Throws boost::filesystem::filesystem_error when the existence test of the
  // file fails other than by absence, boost::thread_resource_error when the
  // worker cannot start.
  filesinker(const wchar_t* dir, const wchar_t* name);

  // Stops the worker at its next step between file operations (waiting past
  // stop_wait_ms if one is under way) and closes the file. A pass that stops
  // early leaves every backup whole; FILE.0 left behind is shifted by the next
  // sink on the same file.
  ~filesinker() override;

  void write(const std::string& line) override;

  // Does nothing: write() already hands every line to the operating system.
  void flush() override;

  static const std::uintmax_t rollover_size = 10485760;
  static const int backup_limit = 10;
  // The longest a stop normally takes: one step of a pass.
  static const int stop_wait_ms = 200;
  static const std::uintmax_t size_check_bytes = 65536;
  static const int size_check_ms = 100;
  static const std::uintmax_t stage_bytes = 1048576;

 private:
  // Counts rotation requests: every post() lets exactly one wait() return.
  // It also tells whether a pass is pending or running, so that a rollover
  // can wait for the pass that still has to shift FILE.0.
  class wakeup_signal {
   public:
    void post();
    // Asks for a top-up of the staged copy; requests made before the worker
    // gets to them merge into one.
    void request_stage();
    // Blocks until a post or a stage request is available. For a post it
    // marks a pass as running and returns true; for a stage request it
    // returns false. Posts come first. A Boost.Thread interruption point.
    bool wait();
    // Ends the pass that wait() began.
    void finished();
    // Blocks while a post is pending or a pass runs; not an interruption
    // point.
    void wait_idle();

   private:
    std::uint32_t count = 0;
    bool passing = false;
    bool stage_wanted = false;
    boost::mutex mutex;
    boost::condition_variable posted;
    boost::condition_variable idle;
  };

  void start_worker();
  void stop();
  // The worker's body: one pass per post, until stopping. `completing`: a
  // FILE.0 was there at start, and the first pass completes an earlier one.
  void rotate(bool completing);
  // Shifts the backups from `top` down to 0 one number up.
  void shift_backups(int top);
  // Sets backup_count to the highest number 1..10 whose backup exists, or 0.
  void count_backups();
  std::string backup_name(int number) const;
  // On the worker: tops the staged copy up, then writes the copied part of
  // the file out of the page cache.
  void stage();
  // With stage_mutex taken inside: copies the file's new bytes to FILE.~,
  // opening the staged copy first when there is none. Returns the bytes now
  // staged, 0 when there is no staged copy.
  std::uint64_t top_up_stage();
  // With stage_mutex held: closes the staged copy, removing FILE.~ when
  // `remove` is set.
  void drop_stage(bool remove);

  // An append in flight: enter_append() waits while an exclusive section
  // runs, leave_append() ends the append.
  void enter_append();
  void leave_append();
  // With write_mutex held: shuts new appends out and waits for those in
  // flight, or lets them in again.
  void begin_exclusive();
  void end_exclusive();
  // Appends `line` and its line end and counts the bytes; returns the bytes
  // written since the size was last read.
  std::uintmax_t append_line(const std::string& line);
  bool size_check_due(std::uintmax_t since_check) const;

  // The members below run in an exclusive section; `lock` holds write_mutex,
  // which roll_over() lets go during its copy.
  bool open_file(int& error);
  void check_size(boost::unique_lock<boost::mutex>& lock);
  void roll_over(boost::unique_lock<boost::mutex>& lock);
  void report(int error);

  std::string file_path;    // whole narrow path, generic form
  std::string backup_path;  // file_path + ".0"
  int backup_count = 0;     // set by count_backups, then used by the worker only

  // Held by exclusive sections; taken after copy_mutex and stage_mutex and
  // before wakeup's mutex, never the other way.
  boost::mutex write_mutex;
  // Held by the worker while it tops the staged copy up and by a rollover
  // while it uses the copy; taken after copy_mutex.
  boost::mutex stage_mutex;
  // The staged copy: the file read from (its offset is where the copy
  // stands) and FILE.~, written to; both no_file when there is none.
  int stage_from = -1;
  int stage_to = -1;
  std::uint64_t stage_device = 0;  // identity of the file read from
  std::uint64_t stage_inode = 0;
  std::uint64_t staged = 0;  // bytes in FILE.~
  // Held by a rollover while it copies outside an exclusive section; appends
  // past the slack wait for it.
  boost::mutex copy_mutex;
  std::atomic<int> appending{0};       // appends in flight
  std::atomic<bool> exclusive{false};  // an exclusive section runs or waits
  std::atomic<bool> rolling{false};    // a rollover copies: appends check no size
  // Changed only in exclusive sections:
  int file = -1;                  // descriptor of the current file, -1 when closed
  std::uint64_t file_device = 0;  // identity of the open file
  std::uint64_t file_inode = 0;
  std::atomic<std::uintmax_t> known_size{0};  // the real size when last read
  // Counted by appends, reset in exclusive sections:
  std::atomic<std::uintmax_t> unchecked{0};  // bytes written since then
  std::atomic<std::int64_t> checked_at{0};   // steady clock, ns, of that read
  std::atomic<bool> failing{false};          // a failure was reported and no write succeeded since
  std::atomic<bool> torn{false};             // the last line reached the file only in part

  wakeup_signal wakeup;
  std::atomic<bool> stopping{false};
  bool opened = false;
  boost::thread worker;
};

}  // namespace nolt

#endif  // NOLT_FILESINKER_H_
