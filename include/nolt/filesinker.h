#ifndef NOLT_FILESINKER_H_
#define NOLT_FILESINKER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include <nolt/export.h>
#include <nolt/logger.h>
#include <nolt/status.h>

namespace nolt {

namespace sinks {
class file_state;  // defined in src/sinks/, never installed
}

// Appends lines to a log file, each followed by CR LF (an LF inside a line
// that no CR precedes is written as CR LF too) and handed to the operating
// system in one system call before write() returns.
//
// Rollover: once the file is larger than the rollover size (10,485,760
// bytes unless options say otherwise) after a line, a worker thread copies
// its content to the first backup FILE.0 and empties the file, which keeps
// its name; it then shifts the numbered backups FILE.1 (newest) to FILE.10
// (oldest, or the backup limit). While the worker copies and empties the
// file, lines go to a side file beside it and are copied back after the
// emptying, in order, so a logging call never waits for the copy. A backup
// holds what the file held when the rollover began. Only when lines come
// faster than the worker can roll over does write() wait for it (at most a
// second), rather than let the file run more than 1 MiB past the size.
//
// Sharing: sinks in one process that name the same file (the same file,
// however the path spells it) share one state, one rollover and one worker;
// the first sink's options apply. Between processes, advisory locks on the
// file tell a process when it is not alone; then every append holds a
// shared lock and a rollover the exclusive one, re-checking the size once
// it has it, so no line is lost and no rollover is done twice.
//
// Hostile directories: no file is opened through a symbolic link in its
// last component, none that is not a regular file, and no open blocks. The
// rollover's own files beside the log have names no other user can guess,
// are created anew, and carry the current file's permission bits, which the
// backups keep. A relative path is made absolute when the sink is made.
//
// Error policy:
// - throws, at construction only: std::invalid_argument for options out of
//   range; boost::filesystem::filesystem_error when the path's existence
//   test fails other than by absence; std::system_error when the worker
//   thread cannot start; std::bad_alloc.
// - reported once per cause on standard error ("nolt: <file>: <reason>")
//   and retried about once a second, never on every line: a file that
//   cannot be opened (absent directory, symbolic link, FIFO) or written
//   (full disk). Lines given meanwhile are dropped and counted; the first
//   line written again is preceded by one saying how many were dropped and
//   since when.
// - reported once per cause and retried at a bounded rate (1 s, doubling
//   up to 60 s, at once when writing works again): a rollover that cannot
//   complete. Lines keep being appended to the file meanwhile.
// - never thrown from write(): any of the above.
// status() answers whether lines reach the file, the last error and the
// dropped counts.
//
// Thread safety: write(), flush() and status() are thread-safe. Construction
// and destruction must not overlap other use of the same sink.
class NOLT_API filesinker : public sinker {
 public:
  // Defaults of the rollover size and the number of numbered backups.
  static const std::uintmax_t rollover_size = 10485760;
  static const int backup_limit = 10;
  // The most bytes appended between two reads of the file's real size.
  static const std::uintmax_t size_check_bytes = 65536;

  struct options {
    // The file rolls over once it is larger than this (at least 1).
    std::uintmax_t rollover_size = 10485760;
    // The numbered backups kept, FILE.1 to FILE.<backup_limit> (1 to 999).
    int backup_limit = 10;
  };

  // `dir` is the directory of the log file (empty or null: the current
  // directory); `name` the file name within it, or null for "LOG". An
  // empty name names the directory itself, which cannot be opened. Wide
  // text is converted to the narrow code page (UTF-8 on Linux). An existing
  // file is appended to.
  filesinker(const wchar_t* dir, const wchar_t* name);
  filesinker(const wchar_t* dir, const wchar_t* name, const options& settings);

  // The same with a narrow directory, whose bytes reach the file system
  // unchanged (on Windows they are ANSI code page text), and a narrow name
  // (null for "LOG").
  filesinker(const std::string& dir, const char* name);
  filesinker(const std::string& dir, const char* name, const options& settings);

  // Detaches from the file's shared state; the last sink of a file waits
  // for a rollover under way, stops the worker and closes the file.
  ~filesinker() override;

  void write(const std::string& line) override;

  // Waits (at most about ten seconds) until a rollover that is due or under
  // way has finished, so every line written before is in the file or a
  // backup under its final name.
  void flush() override;

  sink_status status() const override;

 private:
  friend class logger;
  friend class ::CLog;

  // The file state of `s` when it is a filesinker itself, not of a class
  // derived from it (whose write() may do otherwise); null for any other.
  static sinks::file_state* state_of(const sinker* s) noexcept {
    return s != nullptr && typeid(*s) == typeid(filesinker)
               ? static_cast<const filesinker*>(s)->state.get()
               : nullptr;
  }

  void attach(const std::string& path, const options& settings);

  std::shared_ptr<sinks::file_state> state;
};

}  // namespace nolt

#endif  // NOLT_FILESINKER_H_
