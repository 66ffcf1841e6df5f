#ifndef NOLT_SINKS_SYSLOG_QUEUE_H_
#define NOLT_SINKS_SYSLOG_QUEUE_H_

// The bounded queue between the logging threads and a syslog sinker's
// sender: a ring of lines whose strings keep their capacity, so a steady
// stream of lines allocates nothing. Not thread-safe: the sinker's mutex
// guards it. Throws only std::bad_alloc.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace nolt {
namespace sinks {

struct queued_line {
  int severity = 6;
  std::chrono::system_clock::time_point time;
  std::string text;
  // The sinker's own message (a drop report): not one of the caller's lines.
  bool own = false;
};

class line_queue {
 public:
  explicit line_queue(std::size_t capacity);

  // Copies the line in; false, and nothing stored, when the queue is full.
  bool push(int severity, std::chrono::system_clock::time_point time, const std::string& text);

  // Moves up to `limit` of the oldest lines into out[start], out[start + 1],
  // ... (out grows when shorter) and returns how many. Each string
  // changes places with the one already in `out`, so capacity goes round
  // instead of being freed; an unusually large one is released.
  std::size_t take(std::vector<queued_line>& out, std::size_t start, std::size_t limit);

  void clear();
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::size_t capacity() const { return slots.size(); }

 private:
  std::vector<queued_line> slots;
  std::size_t head = 0;
  std::size_t count = 0;
};

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_SYSLOG_QUEUE_H_
