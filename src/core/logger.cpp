#include "nolt/logger.h"

#include "platform/platform.h"

namespace nolt {
namespace {

// A buffer grown past this by a long line is released after the dispatch,
// so one long line does not pin memory for the thread's lifetime.
const std::string::size_type kept_capacity = 64 * 1024;

void deliver(const std::vector<boost::shared_ptr<sinker>>& sinkers, const std::string& line) {
  for (const boost::shared_ptr<sinker>& s : sinkers) s->write(line);
}

}  // namespace

sinker::~sinker() {}

logger::logger() : minlevel(0) {}

logger::~logger() {
  for (boost::shared_ptr<sinker>& s : sinkers) s.reset();
}

void logger::set_minlevel(int level) { minlevel.store(level, std::memory_order_relaxed); }

void logger::set_logpath(const char* path) { logpath.assign(path != nullptr ? path : ""); }

void logger::add_sinker(sinker* s) {
  if (s == nullptr) return;
  for (const boost::shared_ptr<sinker>& held : sinkers) {
    if (held.get() == s) return;
  }
  // The shared pointer deletes `s` if its count cannot be allocated, and the
  // local owner deletes it if push_back throws.
  boost::shared_ptr<sinker> owner(s);
  sinkers.push_back(owner);
}

// The dispatch's copy of a line lives in the thread's scratch buffer, so a
// steady stream of lines allocates nothing. A sinker that dispatches again
// on the same thread finds the buffer busy and gets a copy of its own, as
// does a line dispatched after the buffer's release at thread exit.
logger& logger::dispatch(const std::string& line) {
  platform::scratch_buffer* const scratch = platform::thread_scratch(platform::dispatch_copy_slot);
  if (scratch == nullptr || scratch->busy) {
    const std::string own(line);
    deliver(sinkers, own);
    return *this;
  }
  platform::scratch_buffer& copy = *scratch;
  copy.text.assign(line);
  copy.busy = true;
  struct release {
    platform::scratch_buffer& copy;
    ~release() {
      copy.busy = false;
      if (copy.text.capacity() > kept_capacity) std::string().swap(copy.text);
    }
  } releaser{copy};
  deliver(sinkers, copy.text);
  return *this;
}

}  // namespace nolt
