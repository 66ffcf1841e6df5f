#ifndef NOLT_FILESINKER_H_
#define NOLT_FILESINKER_H_

#include <cstdint>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <nolt/export.h>
#include <nolt/logger.h>

namespace nolt {

// Appends lines to a log file, each followed by CR LF and handed to the
// operating system before write() returns. Once the file is larger than
// 10 MiB after a line, its content becomes the first backup and the file
// starts afresh; a worker thread owned by the sink shifts the numbered
// backups FILE.1 (newest) to FILE.10 (oldest).
//
// Thread safety: write() is thread-safe. Construction and destruction must
// not overlap any other use.
// Errors: a file that cannot be opened is reported once on standard error
// and the sink stays inert (later lines are dropped). Filesystem errors of a
// rollover leave write() as exceptions; lines after it are still written.
class NOLT_API filesinker : public sinker {
 public:
  // `dir` (not null, may be empty) is the directory of the log file; `name`
  // the file name within it, or null for "LOG".
  // Throws boost::filesystem::filesystem_error when the existence test of the
  // file fails, boost::thread_resource_error when the worker cannot start.
  filesinker(const wchar_t* dir, const wchar_t* name);

  // Stops the worker (waiting for a shift in progress to finish) and closes
  // the file.
  ~filesinker() override;

  void write(const std::string& line) override;

  // Does nothing: write() already hands every line to the operating system.
  void flush() override;

  static const std::uintmax_t rollover_size = 10485760;
  static const int backup_limit = 10;
  static const int stop_wait_ms = 200;

 private:
  // TODO(filesinker): fields and private operations.
};

}  // namespace nolt

#endif  // NOLT_FILESINKER_H_
