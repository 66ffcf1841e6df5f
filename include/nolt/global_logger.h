#ifndef NOLT_GLOBAL_LOGGER_H_
#define NOLT_GLOBAL_LOGGER_H_

#include <boost/thread/detail/singleton.hpp>

#include <nolt/export.h>
#include <nolt/logger.h>

namespace nolt {

// Prepares the process-wide logger, boost::detail::thread::singleton<logger>::
// instance(): makes sure the directory `logpath` exists (creating its last
// component when missing), stores the path and the threshold `level`, and
// adds a file sink writing `logpath`/LOG. Every further call adds one more
// sink; earlier ones keep receiving lines.
//
// Not thread-safe: call from one thread before any thread logs through the
// process-wide logger.
// Throws std::runtime_error("logpath is not a directory") when the path
// exists and is not a directory, and boost::filesystem::filesystem_error when
// its status cannot be read or the directory cannot be created; in both cases
// nothing is changed.
NOLT_API void nolt_init(const char* logpath, int level);

}  // namespace nolt

// TODO(global): exported explicit instantiation of singleton<nolt::logger>.

#endif  // NOLT_GLOBAL_LOGGER_H_
