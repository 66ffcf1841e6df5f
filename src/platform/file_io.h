#ifndef NOLT_PLATFORM_FILE_IO_H_
#define NOLT_PLATFORM_FILE_IO_H_

// The file operations of the file sink, one implementation per platform
// (file_io_posix.cpp, file_io_win32.cpp).
//
// Paths are narrow text in the narrow code page (UTF-8 on POSIX, the ANSI
// code page on Windows, where they are widened with narrow_to_wide before the
// call). Errors are returned as errno values (the C runtime's errno on
// Windows), 0 for success; nothing throws. All functions are thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nolt {
namespace platform {

// A file descriptor: a POSIX descriptor, or a C-runtime descriptor on Windows.
using file_handle = int;
const file_handle no_file = -1;

struct file_status {
  std::uint64_t size;
  // Identify the file: equal pairs name the same file. On Windows both are 0,
  // which is enough there because an open log file cannot be deleted or
  // renamed.
  std::uint64_t device;
  std::uint64_t inode;
};

// One piece of a line to write.
struct byte_range {
  const char* data;
  std::size_t size;
};

// Opens `path` for appending, creating it with mode 0666 less the umask when
// absent. The descriptor is not inherited by child processes. Returns no_file
// and sets `error` on failure.
// Stands in for _wopen(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY |
// _O_NOINHERIT, _S_IREAD | _S_IWRITE) (binary: the caller writes CR LF itself).
file_handle open_append(const std::string& path, int& error);

// Stands in for _close. Leaves the descriptor to the system while
// other_threads_ended() (platform.h), as close_written does.
void close_file(file_handle file);

// Appends the `count` pieces at the end of the file, in one system call when
// the file takes them all at once, retrying the remainder of a short write.
// `written` receives the number of bytes that reached the file, also on
// failure (a full disk can take part of a line).
// Stands in for _write of one buffer holding the pieces.
int append(file_handle file, const byte_range* pieces, std::size_t count, std::size_t& written);

// Stands in for _fstat64.
int status_of(file_handle file, file_status& status);

// Any kind of entry counts as present. A missing entry gives ENOENT, or
// ENOTDIR when a parent is not a directory.
// Stands in for _wstat64.
int status_of_path(const std::string& path, file_status& status);

// Empties the open file; later appends start at offset 0.
// Stands in for _chsize_s(file, 0).
int truncate_file(file_handle file);

// Copies the content of `from` into `to`, creating `to` (mode 0666 less the
// umask) or replacing its content. Uses the kernel's copy where it has one.
// Stands in for CopyFileW(from, to, FALSE).
int copy_file(const std::string& from, const std::string& to);

// Opens `path` for reading from its start. The descriptor is not inherited.
// Stands in for _wopen(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT).
file_handle open_read(const std::string& path, int& error);

// Creates `path` (mode 0666 less the umask) or empties an existing file, for
// writing from its start. The descriptor is not inherited.
// Stands in for _wopen(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY |
// _O_NOINHERIT, _S_IREAD | _S_IWRITE).
file_handle open_replace(const std::string& path, int& error);

// Reads up to `size` bytes at `offset` of a file opened with open_read;
// `got` receives the number read, 0 at the end of the file.
// Stands in for _lseeki64 and _read.
int read_at(file_handle file, std::uint64_t offset, char* data, std::size_t size, std::size_t& got);

// Copies from the current offset of `from` to the current offset of `to`,
// both advancing, until `limit` bytes are copied or `from` ends. Uses the
// kernel's copy where it has one.
// Stands in for a loop of _read and _write.
int copy_bytes(file_handle from, file_handle to, std::uint64_t limit);

// Writes the first `length` bytes of `file` to the device, waiting for them,
// and drops them from the page cache, so that emptying the file later has
// only its blocks to free, not dirty or cached pages to write or evict. The
// content does not change. Best effort: reports nothing.
// POSIX: sync_file_range and posix_fadvise(POSIX_FADV_DONTNEED) where the
// system has them. Windows: nothing.
void settle_written(file_handle file, std::uint64_t length);

// Closes `file` and returns the error the close reports (a delayed write
// failure), 0 for success. While other_threads_ended() (platform.h) the
// descriptor is left to the system and 0 returned: an ended thread may hold
// the runtime's lock for it.
// Stands in for _close.
int close_written(file_handle file);

// Renames `from` to `to`, replacing an existing file `to` in one step.
// Stands in for MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING).
int rename_file(const std::string& from, const std::string& to);

// Removes the file `path`; an absent file is not an error.
// Stands in for _wremove.
int remove_file(const std::string& path);

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_FILE_IO_H_
