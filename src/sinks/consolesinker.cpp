#include <nolt/consolesinker.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/console.h"

namespace nolt {
namespace {

// ANSI colour sequences by level: cyan, green, yellow, red, bold.
const char* const level_colours[] = {"\x1b[36m", "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[1m"};
const char colour_reset[] = "\x1b[0m";

// NO_COLOR turns colours off when it is set to anything but the empty text.
bool no_color_requested() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0';
}

bool use_colours(std::FILE* stream, console_colours colours) {
  switch (colours) {
    case console_colours::always:
      return true;
    case console_colours::never:
      return false;
    case console_colours::automatic:
      break;
  }
  return !no_color_requested() && platform::terminal_takes_colours(stream);
}

}  // namespace

struct consolesinker::state {
  state(std::FILE* out, const std::string& name, console_colours colours)
      : stream(out), coloured(use_colours(out, colours)) {
    current.destination = name;
  }

  // Writes one line, coloured when `colour` is set, and keeps the count.
  void put(const char* colour, const std::string& line) {
    std::lock_guard<std::mutex> writing(write_mutex);
    text.clear();
    if (colour != nullptr) text.append(colour);
    text.append(line);
    if (colour != nullptr) text.append(colour_reset);
    text.push_back('\n');
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    const bool flushed = std::fflush(stream) == 0;
    const int error = errno;
    if (written && flushed) {
      std::lock_guard<std::mutex> lock(status_mutex);
      current.writing = true;
      current.dropped = 0;
      return;
    }
    std::clearerr(stream);
    bool first;
    {
      std::lock_guard<std::mutex> lock(status_mutex);
      first = current.writing;
      current.writing = false;
      current.error = error;
      current.reason = error != 0 ? std::strerror(error) : "the stream took no more output";
      ++current.dropped;
      ++current.dropped_total;
    }
    if (first) {
      std::fprintf(stderr, "nolt: %s: %s\n", current.destination.c_str(), current.reason.c_str());
    }
  }

  std::FILE* const stream;
  const bool coloured;
  // Lock order: write_mutex, then status_mutex. status() takes the second
  // alone, so it never waits for a write that blocks on the stream.
  std::mutex write_mutex;
  std::string text;  // the line being written, guarded by write_mutex
  mutable std::mutex status_mutex;
  sink_status current;  // guarded by status_mutex; destination never changes
};

consolesinker::consolesinker(console_stream which, console_colours colours)
    : state_(which == console_stream::standard_output
                 ? new state(stdout, "standard output", colours)
                 : new state(stderr, "standard error", colours)) {}

consolesinker::consolesinker(std::FILE* stream, const std::string& destination,
                             console_colours colours)
    : state_(new state(stream, destination, colours)) {}

consolesinker::~consolesinker() {}

void consolesinker::write(const std::string& line) { state_->put(nullptr, line); }

void consolesinker::write_with_level(int level, const std::string& line) {
  const bool tagged =
      level >= 0 && level < static_cast<int>(sizeof level_colours / sizeof *level_colours);
  state_->put(state_->coloured && tagged ? level_colours[level] : nullptr, line);
}

void consolesinker::flush() {}

sink_status consolesinker::status() const {
  std::lock_guard<std::mutex> lock(state_->status_mutex);
  return state_->current;
}

bool consolesinker::colours() const { return state_->coloured; }

}  // namespace nolt
