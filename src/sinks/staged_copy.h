#ifndef NOLT_SINKS_STAGED_COPY_H_
#define NOLT_SINKS_STAGED_COPY_H_

// The rollover's own files beside the log: the staged copy that becomes
// FILE.0 and the side file that takes the appends while the log is copied
// and emptied. Each is created anew (O_EXCL, no symbolic link followed)
// under "FILE.~" plus a kind letter and 16 random hexadecimal digits, a name
// no other sink or user can predict or hold, and gets the log's permission
// bits. A file of this form left by a crash is found by leftovers().
//
// Thread safety: one thread owns a hidden_file; leftovers() is thread-safe.
// Nothing throws except std::bad_alloc.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace nolt {
namespace sinks {

class hidden_file {
 public:
  // A side file being put back after the file's content at a restart is
  // renamed to kind side_appending first, its name holding the offset where
  // its content starts in the file.
  enum kind : char { staged_copy = 'c', side_file = 's', side_appending = 'a' };

  hidden_file() = default;
  // Removes a file that was neither committed nor kept.
  ~hidden_file();
  hidden_file(const hidden_file&) = delete;
  hidden_file& operator=(const hidden_file&) = delete;

  // Creates the file beside `log_path`; a side file is opened for
  // appending and also for reading through a file of its own.
  int create(const std::string& log_path, kind which, unsigned permissions);

  const std::string& path() const { return name; }
  const platform::file& handle() const { return out; }
  platform::file& handle() { return out; }
  const platform::file& reader() const { return in; }

  // Closes the file, reporting a delayed write error, and renames it to
  // `target`, replacing a file there.
  int commit(const std::string& target);
  // Closes and removes the file.
  void discard();
  // Closes the file and leaves it where it is.
  void keep();

  // The names beside `log_path` that have the form of a hidden file,
  // whole paths.
  static std::vector<std::string> leftovers(const std::string& log_path);
  // The kind of a leftover's path (0 for a name of the old fixed form
  // "FILE.~").
  static char kind_of(const std::string& log_path, const std::string& path);
  // The name of a side file put back from `offset` of the file on.
  static std::string appending_name(const std::string& log_path, std::uint64_t offset);
  // The offset that the name of a side_appending file holds.
  static std::uint64_t appending_offset(const std::string& path);

 private:
  std::string name;
  platform::file out;
  platform::file in;
};

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_STAGED_COPY_H_
