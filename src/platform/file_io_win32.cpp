// The file sink's file operations on Windows: the C runtime's descriptor
// calls on wide paths, and the Win32 copy and rename. Paths arrive in the
// ANSI code page and are widened first, so every path the ANSI code page can
// name works.

#include "platform/file_io.h"

#include "platform/windows_api.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace nolt {
namespace platform {
namespace {

// Widens a path; `error` is ENOMEM when that fails.
bool widen(const std::string& path, std::wstring& wide, int& error) {
  try {
    wide = narrow_to_wide(path.data(), path.size());
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return false;
  }
  if (wide.empty() && !path.empty()) {
    error = EINVAL;
    return false;
  }
  return true;
}

// The errno value for a Win32 error of a file call, as the C runtime maps it.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EINVAL;
  }
}

void fill(const struct __stat64& st, file_status& status) {
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.device = 0;
  status.inode = 0;
}

// Writes all of `size` bytes, retrying after a short write.
int write_all(int file, const char* data, std::size_t size, std::size_t& written) {
  while (size > 0) {
    const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    const int n = ::_write(file, data, chunk);
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// The longest name component the Windows file systems hold (NTFS, FAT and
// exFAT alike), in UTF-16 units.
const std::size_t max_component = 255;

// Whether a component of the path is longer than any file system holds. The
// runtime reports such a path as absent; POSIX says ENAMETOOLONG.
bool component_too_long(const std::wstring& path) {
  std::size_t length = 0;
  for (wchar_t c : path) {
    length = c == L'/' || c == L'\\' ? 0 : length + 1;
    if (length > max_component) return true;
  }
  return false;
}

// A part of a path names an existing file that is not a directory.
bool parent_is_file(const std::wstring& path) {
  std::wstring::size_type end = path.find_last_of(L"/\\");
  while (end != std::wstring::npos && end > 0) {
    const std::wstring parent = path.substr(0, end);
    const DWORD attributes = ::GetFileAttributesW(parent.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    end = path.find_last_of(L"/\\", end - 1);
  }
  return false;
}

}  // namespace

file_handle open_append(const std::string& path, int& error) {
  std::wstring wide;
  if (!widen(path, wide, error)) return no_file;
  const int fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = errno;
    return no_file;
  }
  error = 0;
  return fd;
}

void close_file(file_handle file) { close_written(file); }

int append(file_handle file, const byte_range* pieces, std::size_t count, std::size_t& written) {
  written = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
  // One _write of one buffer, so a line and its line end reach the file
  // together; a small stack buffer serves the usual line.
  char small[4096];
  std::string large;
  char* joined = small;
  if (total > sizeof small) {
    try {
      large.resize(total);
      joined = &large[0];
    } catch (const std::bad_alloc&) {
      joined = nullptr;
    }
  }
  if (joined == nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      const int error = write_all(file, pieces[i].data, pieces[i].size, written);
      if (error != 0) return error;
    }
    return 0;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].size == 0) continue;
    std::memcpy(joined + at, pieces[i].data, pieces[i].size);
    at += pieces[i].size;
  }
  return write_all(file, joined, total, written);
}

int status_of(file_handle file, file_status& status) {
  struct __stat64 st;
  if (::_fstat64(file, &st) != 0) return errno;
  fill(st, status);
  return 0;
}

int status_of_path(const std::string& path, file_status& status) {
  std::wstring wide;
  int error = 0;
  if (!widen(path, wide, error)) return error;
  struct __stat64 st;
  if (::_wstat64(wide.c_str(), &st) == 0) {
    fill(st, status);
    return 0;
  }
  error = errno;
  // The runtime reports ENOENT also when a parent is a file or a name is
  // too long.
  if (error == ENOENT && component_too_long(wide)) error = ENAMETOOLONG;
  if (error == ENOENT && parent_is_file(wide)) error = ENOTDIR;
  return error;
}

int truncate_file(file_handle file) { return ::_chsize_s(file, 0); }

int copy_file(const std::string& from, const std::string& to) {
  std::wstring wide_from;
  std::wstring wide_to;
  int error = 0;
  if (!widen(from, wide_from, error) || !widen(to, wide_to, error)) return error;
  if (::CopyFileW(wide_from.c_str(), wide_to.c_str(), FALSE)) return 0;
  return errno_of(::GetLastError());
}

file_handle open_read(const std::string& path, int& error) {
  std::wstring wide;
  if (!widen(path, wide, error)) return no_file;
  const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  error = fd < 0 ? errno : 0;
  return fd < 0 ? no_file : fd;
}

file_handle open_replace(const std::string& path, int& error) {
  std::wstring wide;
  if (!widen(path, wide, error)) return no_file;
  const int fd = ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  error = fd < 0 ? errno : 0;
  return fd < 0 ? no_file : fd;
}

int read_at(file_handle file, std::uint64_t offset, char* data, std::size_t size,
            std::size_t& got) {
  got = 0;
  if (::_lseeki64(file, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  const unsigned want = size < INT_MAX ? static_cast<unsigned>(size) : INT_MAX;
  const int n = ::_read(file, data, want);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int copy_bytes(file_handle from, file_handle to, std::uint64_t limit) {
  char buffer[65536];
  while (limit > 0) {
    const unsigned want =
        limit < sizeof buffer ? static_cast<unsigned>(limit) : static_cast<unsigned>(sizeof buffer);
    const int got = ::_read(from, buffer, want);
    if (got < 0) return errno;
    if (got == 0) return 0;
    std::size_t written = 0;
    const int error = write_all(to, buffer, static_cast<std::size_t>(got), written);
    if (error != 0) return error;
    limit -= static_cast<std::uint64_t>(got);
  }
  return 0;
}

void settle_written(file_handle, std::uint64_t) {}

int close_written(file_handle file) {
  if (file < 0) return 0;
  // At process exit a thread the system ended may hold the runtime's lock
  // for the descriptor, which _close takes: the system closes the handle.
  if (other_threads_ended()) return 0;
  return ::_close(file) == 0 ? 0 : errno;
}

int rename_file(const std::string& from, const std::string& to) {
  std::wstring wide_from;
  std::wstring wide_to;
  int error = 0;
  if (!widen(from, wide_from, error) || !widen(to, wide_to, error)) return error;
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD code = ::GetLastError();
  // A directory at the target is refused as access denied; POSIX says EISDIR.
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(wide_to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
  }
  return errno_of(code);
}

int remove_file(const std::string& path) {
  std::wstring wide;
  int error = 0;
  if (!widen(path, wide, error)) return error;
  if (::_wremove(wide.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace platform
}  // namespace nolt
