#include "sinks/syslog_queue.h"

namespace nolt {
namespace sinks {
namespace {

// A string that grew past this for one long line gives its memory back
// rather than keep it in the ring.
const std::size_t kept_capacity = 16384;

}  // namespace

line_queue::line_queue(std::size_t capacity) : slots(capacity) {}

bool line_queue::push(int severity, std::chrono::system_clock::time_point time,
                      const std::string& text) {
  if (count == slots.size()) return false;
  queued_line& slot = slots[(head + count) % slots.size()];
  slot.text.assign(text);
  slot.severity = severity;
  slot.time = time;
  slot.own = false;
  ++count;
  return true;
}

std::size_t line_queue::take(std::vector<queued_line>& out, std::size_t start, std::size_t limit) {
  if (out.size() < start + limit) out.resize(start + limit);
  std::size_t n = 0;
  for (; count > 0 && n < limit; ++n) {
    queued_line& slot = slots[head];
    queued_line& taken = out[start + n];
    taken.severity = slot.severity;
    taken.time = slot.time;
    taken.own = slot.own;
    taken.text.swap(slot.text);
    if (slot.text.capacity() > kept_capacity) std::string().swap(slot.text);
    head = (head + 1) % slots.size();
    --count;
  }
  return n;
}

void line_queue::clear() {
  head = 0;
  count = 0;
}

}  // namespace sinks
}  // namespace nolt
