#include "sinks/staged_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>

namespace nolt {
namespace sinks {
namespace {

const char marker[] = ".~";

// 64 bits from the system's random source, mixed with the clock so that a
// runtime whose random_device is deterministic still varies.
std::uint64_t random_bits() {
  static std::random_device source;
  std::uint64_t bits = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  bits ^= static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return bits;
}

// The longest file name component the file systems take.
const std::size_t longest_name = 255;
const std::size_t random_part = 1 + 16;  // kind letter and digits

// The hidden files' common start beside `log_path`, split into the
// directory (with its separator) and the name's start: the log's name and
// ".~", with the name cut where a whole hidden name would be too long.
void hidden_prefix(const std::string& log_path, std::string& dir, std::string& start) {
  const std::string::size_type slash = log_path.find_last_of("/\\");
  dir = slash == std::string::npos ? std::string() : log_path.substr(0, slash + 1);
  start = slash == std::string::npos ? log_path : log_path.substr(slash + 1);
  const std::size_t room = longest_name - random_part - (sizeof marker - 1);
  if (start.size() > room) start.resize(room);
  start += marker;
}

// Appends the 16 hexadecimal digits of `bits`, the highest first.
void append_hex(std::string& to, std::uint64_t bits) {
  static const char digits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) to += digits[(bits >> shift) & 15];
}

}  // namespace

hidden_file::~hidden_file() {
  if (!name.empty()) discard();
}

int hidden_file::create(const std::string& log_path, kind which, unsigned permissions) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
    std::string dir;
    std::string start;
    hidden_prefix(log_path, dir, start);
    std::string candidate = dir + start + static_cast<char>(which);
    append_hex(candidate, random_bits());
    out = platform::file::open(candidate,
                               which == side_file ? platform::open_kind::create_new_append
                                                  : platform::open_kind::create_new,
                               error);
    if (error == 0) name = candidate;
  }
  if (error != 0) return error;
  error = out.set_permissions(permissions);
  if (error == 0 && which == side_file) {
    in = platform::file::open(name, platform::open_kind::read, error);
    // The reader must be the file just made, not one put in its place.
    platform::file_status made, read;
    if (error == 0 && (out.status(made) != 0 || in.status(read) != 0 ||
                       made.device != read.device || made.inode != read.inode))
      error = EEXIST;
  }
  if (error != 0) discard();
  return error;
}

int hidden_file::commit(const std::string& target) {
  in.close();
  int error = out.close();
  if (error == 0) error = platform::rename_file(name, target);
  if (error != 0) {
    platform::remove_file(name);
  }
  name.clear();
  return error;
}

void hidden_file::discard() {
  in.close();
  out.close();
  if (!name.empty()) platform::remove_file(name);
  name.clear();
}

void hidden_file::keep() {
  in.close();
  out.close();
  name.clear();
}

std::vector<std::string> hidden_file::leftovers(const std::string& log_path) {
  std::string dir;
  std::string start;
  hidden_prefix(log_path, dir, start);
  std::vector<std::string> names;
  platform::names_starting_with(dir, start, names);
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(dir + n);
  return paths;
}

std::string hidden_file::appending_name(const std::string& log_path, std::uint64_t offset) {
  std::string dir;
  std::string start;
  hidden_prefix(log_path, dir, start);
  std::string name = dir + start + static_cast<char>(side_appending);
  append_hex(name, offset);
  return name;
}

std::uint64_t hidden_file::appending_offset(const std::string& path) {
  std::uint64_t offset = 0;
  for (std::size_t i = path.size() - std::min<std::size_t>(16, path.size()); i < path.size(); ++i) {
    const char c = path[i];
    offset = offset << 4 | static_cast<std::uint64_t>(c >= 'a' ? c - 'a' + 10 : c - '0');
  }
  return offset;
}

char hidden_file::kind_of(const std::string& log_path, const std::string& path) {
  std::string dir;
  std::string start;
  hidden_prefix(log_path, dir, start);
  const std::string::size_type at = dir.size() + start.size();
  if (path.size() != at + random_part) return 0;
  return path[at];
}

}  // namespace sinks
}  // namespace nolt
