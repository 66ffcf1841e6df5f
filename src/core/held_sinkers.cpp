#include "core/held_sinkers.h"

#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>

#include <boost/weak_ptr.hpp>

namespace nolt {
namespace core {
namespace {

// Entries of destroyed sinkers expire and are pruned as the map grows.
// Never destroyed: loggers add and release sinkers during process exit too.
struct held_sinkers {
  std::mutex lock;
  std::map<const sinker*, boost::weak_ptr<sinker>> shares;  // guarded by lock
  std::size_t prune_at = 64;                                // guarded by lock
};

held_sinkers& held() {
  static held_sinkers* const all = new held_sinkers;
  return *all;
}

}  // namespace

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

}  // namespace core
}  // namespace nolt
