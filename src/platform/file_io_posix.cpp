/*
 * Carries out the file operations with POSIX calls and hands failures back as errno values.
 * Opening yields a descriptor already checked to be a regular file and set back to blocking, and
 * the other methods of the class work on that descriptor. Copying tries the kernel first and falls
 * back to a read and write loop only while nothing has been copied. On Linux the presence probe is
 * built from two calls of the lock method; elsewhere both report ENOTSUP.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace nolt {
namespace platform {
namespace {

void fill(const struct stat& st, file_status& status) {
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.permissions = static_cast<unsigned>(st.st_mode & 07777);
  status.regular = S_ISREG(st.st_mode);
}

int flags_of(open_kind kind) {
  const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  switch (kind) {
    case open_kind::append:
      // A shared lock needs a descriptor open for reading and an exclusive one a descriptor open
      // for writing, so read and write access serves both.
      return common | O_RDWR | O_APPEND | O_CREAT;
    case open_kind::read:
      return common | O_RDONLY;
    case open_kind::create_new:
      return common | O_WRONLY | O_CREAT | O_EXCL;
    case open_kind::create_new_append:
      return common | O_RDWR | O_APPEND | O_CREAT | O_EXCL;
  }
  return common | O_RDONLY;
}

// Copies with pread/write, where the kernel has no copy for these files
// (copy_file_range refuses an output opened for appending).
int copy_by_buffer(int from, int to, std::uint64_t offset, std::uint64_t limit,
                   std::uint64_t& copied) {
  char buffer[65536];
  // The count places the next read: with offset 500 and limit 100000, the first full pass reads
  // 65536 bytes at 500, the second asks for 34464 at 66036.
  while (copied < limit) {
    const std::uint64_t left = limit - copied;
    const std::size_t want = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
    const ssize_t got = ::pread(from, buffer, want, static_cast<off_t>(offset + copied));
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got) - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(put);
      // Counted after each write, so that on an error the caller knows how much reached the
      // target.
      copied += static_cast<std::uint64_t>(put);
    }
  }
  return 0;
}

#if defined(__linux__)
// Unlike F_SETLK locks, these survive when the process closes another descriptor of the same file.
const int lock_set = F_OFD_SETLK;
const int lock_set_wait = F_OFD_SETLKW;
#endif

}  // namespace

std::string error_text(int error) {
  if (error == not_a_regular_file) return "not a regular file";
  return std::strerror(error);
}

file file::open(const std::string& path, open_kind kind, int& error) {
  const mode_t mode = kind == open_kind::append ? 0666 : 0600;
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags_of(kind), mode);
  } while (descriptor < 0 && errno == EINTR);
  // A log file its owner may write but not read still takes lines (its
  // locks and its last-byte check then do not work).
  if (descriptor < 0 && errno == EACCES && kind == open_kind::append) {
    do {
      // The access mode is a value, not a set of flags: on Linux O_RDWR is 2 and O_WRONLY is 1, so
      // adding 1 without clearing 2 would give 3.
      descriptor = ::open(path.c_str(), (flags_of(kind) & ~O_RDWR) | O_WRONLY, mode);
    } while (descriptor < 0 && errno == EINTR);
  }
  if (descriptor < 0) {
    error = errno;
    return file();
  }
  // From here the object owns the descriptor, and the early returns below close it. They store
  // errno first, since that close may change it.
  file opened(descriptor);
  struct stat st;
  if (::fstat(descriptor, &st) != 0) {
    error = errno;
    return file();
  }
  if (!S_ISREG(st.st_mode)) {
    error = not_a_regular_file;
    return file();
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  error = 0;
  return opened;
}

int file::close() noexcept {
  if (fd < 0) return 0;
  const int descriptor = fd;
  // Forgotten before the close, so that even a failed close is not repeated: the number may
  // already belong to a file another thread has opened.
  fd = -1;
  return ::close(descriptor) == 0 ? 0 : errno;
}

int file::write(const char* data, std::size_t size, std::size_t& written) const noexcept {
  written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int file::status(file_status& out) const noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  fill(st, out);
  return 0;
}

int file::truncate() const noexcept {
  int rc;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int file::read_at(std::uint64_t offset, char* data, std::size_t size,
                  std::size_t& got) const noexcept {
  got = 0;
  ssize_t n;
  do {
    // One read, which may return less than was asked for before the end; only a count of 0 for a
    // nonzero size means the end.
    n = ::pread(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int file::copy_to(const file& to, std::uint64_t offset, std::uint64_t limit,
                  std::uint64_t& copied) const noexcept {
  copied = 0;
#if defined(__linux__)
  while (copied < limit) {
    // A local offset keeps the source's own position unmoved, while the null one below makes the
    // target's position advance.
    loff_t from = static_cast<loff_t>(offset + copied);
    const std::uint64_t left = limit - copied;
    // At most 1 GiB a call: a limit of 2.5 GiB takes at least three calls.
    const std::size_t chunk = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
    const ssize_t n = ::copy_file_range(fd, &from, to.fd, nullptr, chunk, 0);
    if (n == 0) return 0;
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // Some of these can also mean a real fault, such as a bad descriptor; the buffer loop then
    // meets it again and reports it.
    const bool unavailable = errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                             errno == EOPNOTSUPP || errno == EPERM || errno == EBADF;
    if (!unavailable || copied != 0) return errno;
    break;
  }
  if (copied >= limit) return 0;
#endif
  return copy_by_buffer(fd, to.fd, offset, limit, copied);
}

int file::available_space(std::uint64_t& bytes) const noexcept {
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return errno;
  if (fs.f_blocks == 0) return ENOTSUP;
  // Widened before the multiplication, which could overflow where the block count has 32 bits.
  bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return 0;
}

int file::set_permissions(unsigned permissions) const noexcept {
  return ::fchmod(fd, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

#if defined(__linux__)

int file::lock(lock_range range, lock_kind kind, bool wait) const noexcept {
  struct flock request;
  // The zeroes matter: Linux refuses these lock commands with EINVAL unless l_pid is 0.
  std::memset(&request, 0, sizeof request);
  request.l_type = kind == lock_kind::unlock   ? F_UNLCK
                   : kind == lock_kind::shared ? F_RDLCK
                                               : F_WRLCK;
  request.l_whence = SEEK_SET;
  // One byte each, at the top of the signed 64-bit offsets.
  request.l_start = range == lock_range::presence ? 0x7ffffffffffffff0
                    : range == lock_range::data   ? 0x7ffffffffffffff1
                                                  : 0x7ffffffffffffff2;
  request.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? lock_set_wait : lock_set, &request) == 0) return 0;
    if (errno == EINTR) continue;
    // POSIX lets a conflict show as either code; callers such as probe_presence() test for EAGAIN
    // alone.
    return errno == EACCES ? EAGAIN : errno;
  }
}

int file::probe_presence(bool& others) const noexcept {
  // A refused conversion leaves the shared lock in place. If two processes hold it and both try,
  // both get EAGAIN and both see another.
  const int error = lock(lock_range::presence, lock_kind::exclusive, false);
  others = error == EAGAIN;
  if (error != 0) return others ? 0 : error;
  // Reached only when the exclusive lock was granted, so it must be turned back or later openers
  // could not take their shared lock.
  return lock(lock_range::presence, lock_kind::shared, true);
}

bool file::locks_supported() noexcept { return true; }

bool file::converts_locks_in_place() noexcept { return true; }

#else

int file::lock(lock_range, lock_kind, bool) const noexcept { return ENOTSUP; }

int file::probe_presence(bool& others) const noexcept {
  others = false;
  return ENOTSUP;
}

bool file::locks_supported() noexcept { return false; }

bool file::converts_locks_in_place() noexcept { return false; }

#endif

bool file::appends_atomically() noexcept { return true; }

int status_of_path(const std::string& path, file_status& status) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  fill(st, status);
  return 0;
}

int rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(&buffer[0], buffer.size()) != nullptr) break;
    // The buffer doubles from 4096 bytes; the last size tried is 2 MiB, after which the path is
    // returned as it came.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return path;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // In the root directory getcwd gives "/" already, so "a.log" becomes "/a.log"; from "/var" it
  // becomes "/var/a.log".
  if (buffer.empty() || buffer.back() != '/') buffer += '/';
  return buffer + path;
}

int names_starting_with(const std::string& dir, const std::string& prefix,
                        std::vector<std::string>& names) {
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return errno;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name shorter than the prefix does not match, and an empty prefix matches every name.
    // Matches are added to what the vector already holds, in directory order, not sorted.
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  ::closedir(listing);
  return 0;
}

}  // namespace platform
}  // namespace nolt
