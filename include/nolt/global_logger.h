#ifndef NOLT_GLOBAL_LOGGER_H_
#define NOLT_GLOBAL_LOGGER_H_

#include <boost/thread/detail/singleton.hpp>

#include <nolt/export.h>
#include <nolt/logger.h>

namespace nolt {

// The process-wide logger is boost::detail::thread::singleton<nolt::logger>::
// instance(). It comes into being on the first call of instance() (normally
// inside the first nolt_init that passes its directory check) with threshold
// 0 and no sinkers, and is destroyed when the library is unloaded or the
// process ends, releasing its sinkers first-added first. Loading the library
// creates nothing. The application, the library and every other shared
// library in the process reach the same object (see the explicit
// instantiation below).
//
// Typical use:
//
//   nolt::nolt_init("logs", 1);
//   nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();
//   log(2, nolt::nolt_string(2, __FILE__, __LINE__, "disk %d%% full", 93));
//
// Logging through it follows nolt::logger: thread-safe once configured.

// Prepares the process-wide logger: makes sure the directory `logpath`
// (narrow text, UTF-8 on Linux, the ANSI code page on Windows) exists,
// creating its last component when missing; stores the path and the
// threshold `level` (any value); and adds a file sink writing `logpath`/LOG.
// Every further call repeats this and adds one more sink; earlier sinks keep
// receiving lines. Two calls naming one directory give two sinks on one file.
//
// Not thread-safe: call from one thread before any thread logs through the
// process-wide logger.
// Throws std::runtime_error("logpath is not a directory") when the path
// exists and is not a directory, boost::filesystem::filesystem_error when its
// status cannot be read or the directory cannot be created (its parent is
// missing, for example), and std::invalid_argument when `logpath` is null. In
// these cases nothing changes, and a first call that fails does not create
// the process-wide logger. A failure while the sink is made (std::bad_alloc,
// boost::thread_resource_error) leaves the stored path and threshold and adds
// no sink. A log file that cannot be opened is no failure: the sink reports it
// on standard error and drops its lines.
NOLT_API void nolt_init(const char* logpath, int level);

}  // namespace nolt

// instance() is a header template: without this declaration every module that
// includes the header would get a function-local static of its own. The one
// instantiation lives in the library and is exported.
extern template class NOLT_API boost::detail::thread::singleton<nolt::logger>;

#endif  // NOLT_GLOBAL_LOGGER_H_
