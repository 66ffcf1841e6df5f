#ifndef NOLT_PLATFORM_FILE_IO_H_
#define NOLT_PLATFORM_FILE_IO_H_

// The file operations of the file sink, one implementation per platform
// (file_io_posix.cpp, file_io_win32.cpp).
//
// Paths are narrow bytes: on POSIX they reach the system unchanged, on
// Windows they are ANSI code page text, widened with narrow_to_wide before
// the call. Errors are returned as errno values (the C runtime's errno on
// Windows), 0 for success; nothing throws except std::bad_alloc.
//
// Thread safety: the free functions are thread-safe. A `file` may be used by
// several threads at once for append(), status() and read_at(); opening,
// closing and moving it must not overlap any other use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
#  include <unistd.h>
#endif

// The append's write(2) as the system call itself (x86-64 Linux), outside
// the sanitizers, which see a write only through the C library's wrapper.
// The wrapper is a cancellation point: in a process with threads it wraps
// every call in two atomic updates of the thread's cancellation state, and
// it is one more frame whose return the processor mispredicts after the
// system call (about 10 ns a line together).
#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__) && defined(__GNUC__) && \
    !defined(NOLT_SANITIZED)
#  define NOLT_DIRECT_WRITE 1
#endif
#ifdef NOLT_DIRECT_WRITE
#  include <sys/syscall.h>
#endif

namespace nolt {
namespace platform {

struct file_status {
  std::uint64_t size = 0;
  // Identify the file: equal pairs name the same file (the volume serial
  // number and file index on Windows).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned permissions = 0;  // the mode's permission bits (07777)
  bool regular = false;
};

// The error of an open that found something other than a regular file (a
// FIFO, a device, a directory); error_text() names it.
const int not_a_regular_file = -1;

// The system's text for `error`, or the library's own for the codes above.
std::string error_text(int error);

enum class open_kind {
  // The log file: read and write (write only where reading is not
  // permitted), every write appended, created with mode 0666 less the umask
  // when absent.
  append,
  // Read only, from the start.
  read,
  // A new file that must not exist yet (not even as a symbolic link),
  // write only, mode 0600 until set_permissions().
  create_new,
  // The same, with every write appended.
  create_new_append,
};

// Byte ranges of the advisory locks, far beyond any data so that they never
// touch a write (locks are mandatory on Windows).
enum class lock_range {
  presence,  // held shared by every process that has the file open
  data,      // shared for appends, exclusive for a rollover
  probe,     // Windows: exclusive while a process probes the presence lock
};

enum class lock_kind { unlock, shared, exclusive };

// Owns one open file: a POSIX descriptor, or a C-runtime descriptor on
// Windows. Move-only; the destructor closes the file and never throws.
//
// Every open refuses to follow a symbolic link in the last component
// (O_NOFOLLOW), never blocks (O_NONBLOCK, cleared once the file is known to
// be regular) and refuses anything but a regular file with
// not_a_regular_file. Descriptors are not inherited by child programs.
//
// The one exit-path rule of the library lives here: when other_threads_ended()
// (Windows, ExitProcess under way) a file is never closed, because _close
// takes a C-runtime lock that an ended thread may still hold; the system
// closes it with the process. Whatever owns a file follows the same rule for
// its own locks and threads.
class file {
 public:
  file() noexcept = default;
  // The exit-path rule (see above): at ExitProcess the descriptor is left.
  ~file() {
    if (fd >= 0 && !other_threads_ended()) close();
  }
  file(file&& other) noexcept : fd(other.fd) { other.fd = -1; }
  file& operator=(file&& other) noexcept {
    if (this != &other) {
      close();
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  // Returns a closed file and sets `error` on failure.
  static file open(const std::string& path, open_kind kind, int& error);

  bool is_open() const noexcept { return fd >= 0; }

  // Closes the file and returns the error the close reports (a delayed write
  // failure), 0 for success or when it was closed already.
  int close() noexcept;

  // Leaves the descriptor open and forgets it: for the child of fork(),
  // whose descriptors share their open file description with the parent's.
  void abandon() noexcept { fd = -1; }

  // Writes all of `size` bytes, retrying the rest of a short write; each
  // write is appended at the end of a file opened for appending. `written`
  // receives the bytes that reached the file, also on failure.
  // POSIX: write(2). Windows: _write.
  int write(const char* data, std::size_t size, std::size_t& written) const noexcept;

  // The common case of write(), inline so that the system call is made from
  // the caller's own frame (each frame between a caller and the system call
  // costs a mispredicted return after it): one write of all of `size`
  // bytes. True when they all reached the file; otherwise `written` holds
  // the bytes that did, and write() of the rest finishes or reports.
  // POSIX: one write(2) (see NOLT_DIRECT_WRITE). Windows: always false with
  // nothing written.
  bool write_at_once(const char* data, std::size_t size, std::size_t& written) const noexcept;

  // POSIX: fstat. Windows: _fstat64 and GetFileInformationByHandle.
  int status(file_status& out) const noexcept;

  // Empties the file. POSIX: ftruncate. Windows: _chsize_s.
  int truncate() const noexcept;

  // Reads up to `size` bytes at `offset` without moving a shared position;
  // `got` is 0 at the end. POSIX: pread. Windows: _lseeki64 and _read (use
  // a file of its own for reading).
  int read_at(std::uint64_t offset, char* data, std::size_t size, std::size_t& got) const noexcept;

  // The bytes an unprivileged writer may still add on the file system that
  // holds this file. ENOTSUP where the platform or the file system does not
  // tell (Windows; a file system that reports no size).
  // POSIX: fstatvfs (f_bavail blocks of f_frsize bytes).
  int available_space(std::uint64_t& bytes) const noexcept;

  // Writes the bytes of this file from `offset` until its end or until
  // `limit` bytes to `to` (at its own position, or appended). `copied`
  // receives the count. Uses the kernel's copy where it has one.
  int copy_to(const file& to, std::uint64_t offset, std::uint64_t limit,
              std::uint64_t& copied) const noexcept;

  // POSIX: fchmod. Windows: nothing (the mode bits do not apply).
  int set_permissions(unsigned permissions) const noexcept;

  // Takes, converts or drops this file's advisory lock on `range`. Locks
  // belong to the open file, not to a thread: two threads of one process
  // share it. `wait`: block until granted; otherwise EAGAIN when another
  // open file holds a conflicting lock.
  // Linux: open-file-description locks (F_OFD_SETLK, F_OFD_SETLKW).
  // Windows: LockFileEx/UnlockFileEx; a conversion drops the old lock first.
  // Elsewhere: ENOTSUP (locks_supported() is false).
  int lock(lock_range range, lock_kind kind, bool wait) const noexcept;

  // With this file's presence lock held shared: whether another open file
  // holds it too (`others`). The shared lock stays held throughout, so two
  // processes that probe at once never both find themselves alone.
  // Linux: a conversion to exclusive without waiting, and back. Windows:
  // the conversion drops the lock first, so probes take the probe range
  // exclusive, one process at a time, around the drop and the try.
  int probe_presence(bool& others) const noexcept;

  static bool locks_supported() noexcept;

  // Whether lock() converts a lock in place: a waiting conversion keeps the
  // old lock until the new one is granted. Linux: yes. Windows: no, a
  // conversion leaves the range unlocked for a moment, in which another
  // process can take it.
  static bool converts_locks_in_place() noexcept;

  // Whether one append of a file opened for appending lands at its end as a
  // whole even while another process appends to it too. POSIX: yes
  // (O_APPEND). Windows: no, the C runtime moves to the end and then writes,
  // so appends of two processes must not overlap.
  static bool appends_atomically() noexcept;

 private:
  explicit file(int descriptor) noexcept : fd(descriptor) {}
  int fd = -1;
};

inline bool file::write_at_once(const char* data, std::size_t size,
                                std::size_t& written) const noexcept {
#ifdef _WIN32
  (void)data;
  (void)size;
  written = 0;
  return false;
#else
#  ifdef NOLT_DIRECT_WRITE
  // A negative result is -errno; write() of the rest, through the wrapper,
  // meets the fault again and reports it.
  long n;
  asm volatile("syscall"
               : "=a"(n)
               : "0"(static_cast<long>(SYS_write)), "D"(static_cast<long>(fd)), "S"(data), "d"(size)
               : "rcx", "r11", "memory");
#  else
  const ssize_t n = ::write(fd, data, size);
#  endif
  written = n > 0 ? static_cast<std::size_t>(n) : 0;
  return written == size;
#endif
}

// Describes the entry `path` names, without following a final symbolic
// link (a link counts as present and not regular). A missing entry gives
// ENOENT, or ENOTDIR when a parent is not a directory.
// POSIX: lstat. Windows: _wstat64.
int status_of_path(const std::string& path, file_status& status);

// Renames `from` to `to`, replacing an existing file `to` in one step.
// POSIX: rename. Windows: MoveFileExW(MOVEFILE_REPLACE_EXISTING).
int rename_file(const std::string& from, const std::string& to);

// Removes the file `path`; an absent file is not an error.
// POSIX: unlink. Windows: _wremove.
int remove_file(const std::string& path);

// `path` made absolute against the current directory; unchanged when it is
// absolute already or the current directory cannot be read.
// POSIX: getcwd. Windows: _wfullpath.
std::string absolute_path(const std::string& path);

// The names in directory `dir` that start with `prefix` ("." and ".."
// excluded). POSIX: opendir/readdir. Windows: FindFirstFileW.
int names_starting_with(const std::string& dir, const std::string& prefix,
                        std::vector<std::string>& names);

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_FILE_IO_H_
