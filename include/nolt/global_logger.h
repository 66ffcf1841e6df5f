#ifndef NOLT_GLOBAL_LOGGER_H_
#define NOLT_GLOBAL_LOGGER_H_

#include <vector>

#include <boost/thread/detail/singleton.hpp>

#include <nolt/export.h>
#include <nolt/logger.h>
#include <nolt/status.h>

namespace nolt {

// The process-wide logger is boost::detail::thread::singleton<nolt::logger>::
// instance(). It comes into being on the first call of instance() (normally
// inside the first nolt_init that passes its directory check) with threshold
// 0 and no sinkers. Loading the library creates nothing. The application,
// the library and every other shared library in the process reach the same
// object (see the declaration of instance() below).
//
// When the library is unloaded or the process ends, at the point where a
// static object made at the first instance() would be destroyed, the logger
// closes: its sinkers are destroyed, first-added first (the file sinks stop
// their workers and close their files). The object itself is never
// destroyed, so a static object's destructor or an atexit handler that runs
// later still finds it: its lines are dropped and counted, the first one is
// reported on standard error, and nolt_status() then reports one entry, not
// writing, with the count. A nolt_init after the close adds no sink. Lines
// logged by other threads while the process exits are not protected: end
// or join logging threads before returning from main.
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
// std::system_error when its worker thread cannot start) leaves the stored
// path and threshold and adds no sink. A directory that cannot be written, or
// a log file that cannot be opened, is no failure: the call returns as usual,
// the sink reports it on standard error ("nolt: ...") and drops and counts
// its lines, and nolt_status() reports it.
NOLT_API void nolt_init(const char* logpath, int level);

// The status of the process-wide logger's sinkers, as logger::status() gives
// it: one entry per nolt_init (or add_sinker) in the order they were added;
// empty before the logger exists (no nolt_init yet), without creating it;
// after the logger closed at exit, one entry, not writing, that counts the
// lines dropped since. Thread-safe once the sinkers are added; safe at any
// time during process exit.
NOLT_API std::vector<sink_status> nolt_status();

}  // namespace nolt

// instance() is a header template: without this declaration every module that
// includes the header would get a function-local static of its own. The one
// definition lives in the library and is exported.
template <>
NOLT_API nolt::logger& boost::detail::thread::singleton<nolt::logger>::instance();

#endif  // NOLT_GLOBAL_LOGGER_H_
