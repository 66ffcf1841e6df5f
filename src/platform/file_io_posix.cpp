#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#  include <sys/sendfile.h>
#endif

#include <cerrno>
#include <cstdio>

namespace nolt {
namespace platform {
namespace {

void fill(const struct stat& st, file_status& status) {
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
}

// Closes a descriptor on every way out of a function.
struct scoped_fd {
  int fd;
  explicit scoped_fd(int f) : fd(f) {}
  ~scoped_fd() {
    if (fd >= 0) ::close(fd);
  }
  scoped_fd(const scoped_fd&) = delete;
  scoped_fd& operator=(const scoped_fd&) = delete;
};

const std::size_t max_pieces = 8;

const char* pieces_data(const struct iovec& piece, std::size_t offset) {
  return static_cast<const char*>(piece.iov_base) + offset;
}

const std::uint64_t no_limit = ~std::uint64_t(0);

// Copies with read/write, for file systems without an in-kernel copy.
int copy_by_buffer(int from, int to, std::uint64_t limit) {
  char buffer[65536];
  for (;;) {
    if (limit == 0) return 0;
    const std::size_t want =
        limit < sizeof buffer ? static_cast<std::size_t>(limit) : sizeof buffer;
    ssize_t got = ::read(from, buffer, want);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got) - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(put);
    }
    limit -= static_cast<std::uint64_t>(got);
  }
}

#if defined(__linux__)
// Runs one in-kernel copy call until `limit` bytes or the end of the file.
// Returns 0 when done, an errno value on failure, or -1 when the call is not
// available for these files and nothing was copied yet (the caller then
// tries the next way).
template <typename Copy, typename Unavailable>
int copy_in_kernel(Copy copy, Unavailable unavailable, std::uint64_t& limit, bool& copied_any) {
  constexpr std::uint64_t largest = std::uint64_t(1) << 30;
  for (;;) {
    if (limit == 0) return 0;
    const ssize_t n = copy(static_cast<std::size_t>(limit < largest ? limit : largest));
    if (n == 0) return 0;
    if (n > 0) {
      copied_any = true;
      limit -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (copied_any || !unavailable(errno)) return errno;
    return -1;
  }
}
#endif

// Copies up to `limit` bytes from the current offset of `from` to that of
// `to`, in the kernel where it can.
int copy_content(int from, int to, std::uint64_t limit) {
#if defined(__linux__)
  bool copied_any = false;
  int result = copy_in_kernel(
      [&](std::size_t n) { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); },
      [](int e) {
        return e == ENOSYS || e == EXDEV || e == EINVAL || e == EOPNOTSUPP || e == EPERM;
      },
      limit, copied_any);
  if (result >= 0) return result;
  result = copy_in_kernel([&](std::size_t n) { return ::sendfile(to, from, nullptr, n); },
                          [](int e) { return e == ENOSYS || e == EINVAL; }, limit, copied_any);
  if (result >= 0) return result;
#endif
  return copy_by_buffer(from, to, limit);
}

}  // namespace

file_handle open_append(const std::string& path, int& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return no_file;
  }
  error = 0;
  return fd;
}

void close_file(file_handle file) {
  if (file >= 0) ::close(file);
}

int append(file_handle file, const byte_range* pieces, std::size_t count, std::size_t& written) {
  written = 0;
  if (count > max_pieces) count = max_pieces;
  struct iovec vec[max_pieces];
  std::size_t total = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].size == 0) continue;
    vec[used].iov_base = const_cast<char*>(pieces[i].data);
    vec[used].iov_len = pieces[i].size;
    total += pieces[i].size;
    ++used;
  }
  // One piece goes out with write(2), which costs less than writev.
  while (used == 1 && written < total) {
    ssize_t n = ::write(file, pieces_data(vec[0], written), total - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  struct iovec* next = vec;
  while (written < total) {
    ssize_t n = ::writev(file, next, static_cast<int>(used - static_cast<std::size_t>(next - vec)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
    // Skip what the short write took and go on with the rest.
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return 0;
}

int status_of(file_handle file, file_status& status) {
  struct stat st;
  if (::fstat(file, &st) != 0) return errno;
  fill(st, status);
  return 0;
}

int status_of_path(const std::string& path, file_status& status) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  fill(st, status);
  return 0;
}

int truncate_file(file_handle file) {
  int rc;
  do {
    rc = ::ftruncate(file, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int copy_file(const std::string& from, const std::string& to) {
  scoped_fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return errno;
  scoped_fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return errno;
  int error = copy_content(in.fd, out.fd, no_limit);
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

file_handle open_read(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  return fd < 0 ? no_file : fd;
}

file_handle open_replace(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  error = fd < 0 ? errno : 0;
  return fd < 0 ? no_file : fd;
}

int read_at(file_handle file, std::uint64_t offset, char* data, std::size_t size,
            std::size_t& got) {
  got = 0;
  ssize_t n;
  do {
    n = ::pread(file, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int copy_bytes(file_handle from, file_handle to, std::uint64_t limit) {
  return copy_content(from, to, limit);
}

void settle_written(file_handle file, std::uint64_t length) {
  const off_t size = static_cast<off_t>(length);
#if defined(__linux__)
  ::sync_file_range(
      file, 0, size,
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#endif
#if defined(POSIX_FADV_DONTNEED)
  ::posix_fadvise(file, 0, size, POSIX_FADV_DONTNEED);
#endif
}

int close_written(file_handle file) { return ::close(file) == 0 ? 0 : errno; }

int rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace platform
}  // namespace nolt
