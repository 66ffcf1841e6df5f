#include "nolt/logger.h"

#include "nolt/filesinker.h"

#include "core/held_sinkers.h"
#include "core/line_lease.h"
#include "sinks/file_state.h"

namespace nolt {
namespace {

void deliver(const std::vector<boost::shared_ptr<sinker>>& sinkers, int level,
             const std::string& line) {
  for (const boost::shared_ptr<sinker>& s : sinkers) s->write_with_level(level, line);
}

}  // namespace

sinker::~sinker() {}

void sinker::write_with_level(int, const std::string& line) { write(line); }

sink_status sinker::status() const { return sink_status(); }

logger::logger() : minlevel(0) {}

logger::~logger() {
  for (boost::shared_ptr<sinker>& s : sinkers) s.reset();
}

void logger::set_minlevel(int level) { minlevel.store(level, std::memory_order_relaxed); }

void logger::set_logpath(const char* path) { logpath.assign(path != nullptr ? path : ""); }

void logger::add_sinker(sinker* s) {
  if (s == nullptr) return;
  for (const boost::shared_ptr<sinker>& mine : sinkers) {
    if (mine.get() == s) return;
  }
  // The local owner deletes `s` if push_back throws and no other logger
  // holds it.
  boost::shared_ptr<sinker> owner = core::owning_share(s);
  sinkers.push_back(owner);
}

// The dispatch's copy of a line lives in the thread's leased buffer, so a
// steady stream of lines allocates nothing. A sinker that dispatches again
// on the same thread gets a copy of its own; a signal handler that
// interrupted a dispatch, or a dispatch nested too deep, has its line
// dropped (see line_lease).
NOLT_HOT logger& logger::dispatch(int level, const std::string& line) {
  // A lone file sink's own copy of the line, which adds the line end, is
  // the copy: nothing else can see the difference.
  if (sinkers.size() == 1) {
    if (sinks::file_state* file = filesinker::state_of(sinkers.front().get())) {
      file->write(line);
      return *this;
    }
  }
  core::line_lease copy(platform::dispatch_copy_slot);
  if (copy.refused()) {
    copy.drop();
    return *this;
  }
  copy.text().assign(line);
  const core::line_lease::handing_over to_sinkers(copy);
  deliver(sinkers, level, copy.text());
  return *this;
}

std::vector<sink_status> logger::status() const {
  std::vector<sink_status> all;
  all.reserve(sinkers.size());
  for (const boost::shared_ptr<sinker>& s : sinkers) all.push_back(s->status());
  return all;
}

bool logger::writing() const {
  for (const boost::shared_ptr<sinker>& s : sinkers) {
    if (!s->status().writing) return false;
  }
  return true;
}

}  // namespace nolt
