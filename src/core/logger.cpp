#include "nolt/logger.h"

#include <iterator>
#include <map>
#include <mutex>

#include <boost/weak_ptr.hpp>

#include "core/line_lease.h"

namespace nolt {
namespace {

// Every sinker a logger holds, by address, with a share of its owners, so
// that a sinker added to a second logger is shared instead of owned twice.
// Entries of destroyed sinkers expire and are pruned as the map grows. Never
// destroyed: loggers add and release sinkers during process exit too.
struct held_sinkers {
  std::mutex lock;
  std::map<const sinker*, boost::weak_ptr<sinker>> shares;  // guarded by lock
  std::size_t prune_at = 64;                                // guarded by lock
};

held_sinkers& held() {
  static held_sinkers* const all = new held_sinkers;
  return *all;
}

// The share of `s` that another logger holds, or else a new one that owns
// `s`. Destroys `s` when it is not held and std::bad_alloc is thrown.
boost::shared_ptr<sinker> owning_share(sinker* s) {
  held_sinkers& all = held();
  const std::lock_guard<std::mutex> hold(all.lock);
  const auto noted = all.shares.find(s);
  if (noted != all.shares.end()) {
    boost::shared_ptr<sinker> share = noted->second.lock();
    if (share) return share;
  }
  // The new share deletes `s` if its count or the entry cannot be allocated.
  boost::shared_ptr<sinker> share(s);
  if (all.shares.size() >= all.prune_at) {
    for (auto it = all.shares.begin(); it != all.shares.end();) {
      it = it->second.expired() ? all.shares.erase(it) : std::next(it);
    }
    all.prune_at = 2 * all.shares.size() + 64;
  }
  all.shares[s] = share;
  return share;
}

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
  boost::shared_ptr<sinker> owner = owning_share(s);
  sinkers.push_back(owner);
}

// The dispatch's copy of a line lives in the thread's leased buffer, so a
// steady stream of lines allocates nothing. A sinker that dispatches again
// on the same thread gets a copy of its own; a signal handler that
// interrupted a dispatch, or a dispatch nested too deep, has its line
// dropped (see line_lease).
logger& logger::dispatch(int level, const std::string& line) {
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
