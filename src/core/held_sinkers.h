#ifndef NOLT_CORE_HELD_SINKERS_H_
#define NOLT_CORE_HELD_SINKERS_H_

// The owners of every sinker a logger holds, by the sinker's address, so
// that a sinker added to a second logger is shared instead of owned twice.
//
// Thread-safe: one process-wide lock, taken only when a sinker is added.

#include <boost/shared_ptr.hpp>

#include <nolt/logger.h>

namespace nolt {
namespace core {

// The share of `s` that a logger holds, or else a new share that owns `s`.
// Destroys `s` when no logger holds it and std::bad_alloc is thrown.
boost::shared_ptr<sinker> owning_share(sinker* s);

}  // namespace core
}  // namespace nolt

#endif  // NOLT_CORE_HELD_SINKERS_H_
