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
#include <cstdlib>
#include <cstring>
#include <cwchar>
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
  status.permissions = static_cast<unsigned>(st.st_mode & 0777);
  status.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
}

int flags_of(open_kind kind) {
  const int common = _O_BINARY | _O_NOINHERIT;
  switch (kind) {
    case open_kind::append:
      return common | _O_RDWR | _O_APPEND | _O_CREAT;
    case open_kind::read:
      return common | _O_RDONLY;
    case open_kind::create_new:
      return common | _O_WRONLY | _O_CREAT | _O_EXCL;
    case open_kind::create_new_append:
      return common | _O_RDWR | _O_APPEND | _O_CREAT | _O_EXCL;
  }
  return common | _O_RDONLY;
}

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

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

std::string error_text(int error) {
  if (error == not_a_regular_file) return "not a regular file";
  return std::strerror(error);
}

file file::open(const std::string& path, open_kind kind, int& error) {
  std::wstring wide;
  if (!widen(path, wide, error)) return file();
  // Windows opens no FIFO and follows no link the caller did not make; the
  // type check still refuses devices and directories.
  const int descriptor = ::_wopen(wide.c_str(), flags_of(kind), _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    error = errno;
    return file();
  }
  file opened(descriptor);
  file_status status;
  error = opened.status(status);
  if (error != 0) return file();
  if (!status.regular) {
    error = not_a_regular_file;
    return file();
  }
  return opened;
}

int file::close() noexcept {
  if (fd < 0) return 0;
  const int descriptor = fd;
  fd = -1;
  return ::_close(descriptor) == 0 ? 0 : errno;
}

int file::write(const char* data, std::size_t size, std::size_t& written) const noexcept {
  written = 0;
  return write_all(fd, data, size, written);
}

int file::status(file_status& out) const noexcept {
  struct __stat64 st;
  if (::_fstat64(fd, &st) != 0) return errno;
  fill(st, out);
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(os_handle(fd), &info)) {
    out.device = info.dwVolumeSerialNumber;
    out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return 0;
}

int file::available_space(std::uint64_t&) const noexcept { return ENOTSUP; }

int file::truncate() const noexcept { return ::_chsize_s(fd, 0); }

int file::read_at(std::uint64_t offset, char* data, std::size_t size,
                  std::size_t& got) const noexcept {
  got = 0;
  if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  const unsigned want = size < INT_MAX ? static_cast<unsigned>(size) : INT_MAX;
  const int n = ::_read(fd, data, want);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int file::copy_to(const file& to, std::uint64_t offset, std::uint64_t limit,
                  std::uint64_t& copied) const noexcept {
  copied = 0;
  char buffer[65536];
  while (copied < limit) {
    const std::uint64_t left = limit - copied;
    std::size_t got = 0;
    const int error =
        read_at(offset + copied, buffer,
                left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer, got);
    if (error != 0) return error;
    if (got == 0) return 0;
    std::size_t written = 0;
    const int put = write_all(to.fd, buffer, got, written);
    copied += written;
    if (put != 0) return put;
  }
  return 0;
}

int file::set_permissions(unsigned) const noexcept { return 0; }

int file::lock(lock_range range, lock_kind kind, bool wait) const noexcept {
  const HANDLE handle = os_handle(fd);
  OVERLAPPED at = {};
  at.Offset = range == lock_range::presence ? 0xfffffff0u
              : range == lock_range::data   ? 0xfffffff1u
                                            : 0xfffffff2u;
  at.OffsetHigh = 0x7fffffffu;
  // Windows locks stack and do not convert: drop what this file holds on
  // the range first (nothing held is no error).
  ::UnlockFileEx(handle, 0, 1, 0, &at);
  if (kind == lock_kind::unlock) return 0;
  DWORD flags = kind == lock_kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED request = at;
  if (::LockFileEx(handle, flags, 0, 1, 0, &request)) return 0;
  const DWORD code = ::GetLastError();
  return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EAGAIN : errno_of(code);
}

int file::probe_presence(bool& others) const noexcept {
  // Only a probe takes the presence lock exclusive, and probes take turns:
  // while this one has dropped its shared lock, no other process can find
  // itself alone, and the shared lock is granted again at once.
  others = false;
  const int error = lock(lock_range::probe, lock_kind::exclusive, true);
  if (error != 0) return error;
  const int tried = lock(lock_range::presence, lock_kind::exclusive, false);
  others = tried == EAGAIN;
  const int again = lock(lock_range::presence, lock_kind::shared, true);
  lock(lock_range::probe, lock_kind::unlock, false);
  if (tried != 0 && tried != EAGAIN) return tried;
  return again;
}

bool file::locks_supported() noexcept { return true; }

bool file::converts_locks_in_place() noexcept { return false; }

bool file::appends_atomically() noexcept { return false; }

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

std::string absolute_path(const std::string& path) {
  // A drive with its root, or a path from the root or a server's share, is
  // kept as it is written.
  const bool separator_first = !path.empty() && (path[0] == '/' || path[0] == '\\');
  const bool drive_root = path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
  if (separator_first || drive_root) return path;
  std::wstring wide;
  int error = 0;
  if (path.empty() || !widen(path, wide, error)) return path;
  wchar_t* full = ::_wfullpath(nullptr, wide.c_str(), 0);
  if (full == nullptr) return path;
  std::string result = wide_to_narrow(full, std::wcslen(full));
  std::free(full);
  for (char& c : result) {
    if (c == '\\') c = '/';  // the generic form the library's paths use
  }
  return result;
}

int names_starting_with(const std::string& dir, const std::string& prefix,
                        std::vector<std::string>& names) {
  std::wstring pattern;
  int error = 0;
  if (!widen((dir.empty() ? std::string(".") : dir) + "\\" + prefix + "*", pattern, error))
    return error;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? 0 : errno_of(code);
  }
  do {
    const std::string name = wide_to_narrow(found.cFileName, std::wcslen(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return 0;
}

}  // namespace platform
}  // namespace nolt
