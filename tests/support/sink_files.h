#ifndef NOLT_TESTS_SUPPORT_SINK_FILES_H_
#define NOLT_TESTS_SUPPORT_SINK_FILES_H_

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include <nolt/filesinker.h>

#include "platform/platform.h"
#include "support/files.h"
#include "support/platform_expect.h"

namespace nolt_test {

inline std::wstring wide(const std::string& text) {
  return nolt::platform::narrow_to_wide(text.data(), text.size());
}

inline bool exists(const std::string& path) {
  boost::system::error_code ec;
  return boost::filesystem::exists(boost::filesystem::path(path), ec);
}

inline std::uintmax_t size_of(const std::string& path) {
  return boost::filesystem::file_size(boost::filesystem::path(path));
}

// Polls `done` every few milliseconds for up to ten seconds; returns its last
// result.
template <typename Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until the worker has shifted FILE.0 away.
inline bool pass_done(const std::string& file) {
  return eventually([&] { return !exists(file + ".0"); });
}

// A line long enough to make the sink read the file's real size.
inline std::string checked_line(const std::string& tag) {
  return tag + std::string(nolt::filesinker::size_check_bytes, '.');
}

// Grows `file` to exactly the rollover size, then writes a line tagged `tag`
// that makes the sink roll over, and waits for the rollover.
inline void force_rollover(nolt::filesinker& sink, const std::string& file,
                           const std::string& tag) {
  resize_open_file(file, nolt::filesinker::rollover_size);
  sink.write(checked_line(tag));
  sink.flush();
}

// The last `count` bytes of a file (all of a shorter one).
inline std::string tail_of(const std::string& path, std::size_t count) {
  const std::string all = read_whole_file(path);
  return all.substr(all.size() > count ? all.size() - count : 0);
}

// The tag of the last line of a file written by force_rollover, or the last
// line of a small file; empty when the file is missing or empty.
inline std::string last_tag(const std::string& path) {
  std::string tail = tail_of(path, nolt::filesinker::size_check_bytes + 256);
  if (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0)
    tail.resize(tail.size() - 2);
  std::string::size_type end = tail.rfind("\r\n");
  std::string last = end == std::string::npos ? tail : tail.substr(end + 2);
  // A file grown by force_rollover has zero bytes in front of its last line.
  std::string::size_type start = last.find_first_not_of('\0');
  if (start == std::string::npos) return std::string();
  return last.substr(start, last.find('.', start) - start);
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_SINK_FILES_H_
