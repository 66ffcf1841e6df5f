#include "sinks/rotation.h"

#include <cerrno>

#include "platform/file_io.h"

namespace nolt {
namespace sinks {
namespace {

// A name whose existence test fails for any reason counts as absent.
bool present(const std::string& path) {
  platform::file_status status;
  return platform::status_of_path(path, status) == 0;
}

// Only regular files count as backups when the highest one is sought: a
// directory someone put at a backup's name is not shifted along.
bool backup_present(const std::string& path) {
  platform::file_status status;
  return platform::status_of_path(path, status) == 0 && status.regular;
}

// Whether a rename failed because a directory stands at the target.
bool directory_in_the_way(int error) {
  return error == EISDIR || error == ENOTEMPTY || error == EEXIST;
}

}  // namespace

std::string backup_name(const std::string& path, int number) {
  return path + "." + std::to_string(number);
}

int shift_backups(const std::string& path, int limit, bool completing) {
  int top = 0;
  if (completing) {
    while (top + 1 < limit && present(backup_name(path, top + 1))) ++top;
  } else {
    for (int n = limit; n > 0; --n) {
      if (backup_present(backup_name(path, n))) {
        top = n < limit ? n : limit - 1;
        break;
      }
    }
  }
  for (int number = top; number >= 0; --number) {
    const std::string source = backup_name(path, number);
    const std::string target = backup_name(path, number + 1);
    int error =
        present(source) ? platform::rename_file(source, target) : platform::remove_file(target);
    if (error != 0 && number + 1 == limit && directory_in_the_way(error))
      error = platform::remove_file(source);
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace sinks
}  // namespace nolt
