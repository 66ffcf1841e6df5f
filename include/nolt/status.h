#ifndef NOLT_STATUS_H_
#define NOLT_STATUS_H_

#include <cstdint>
#include <string>

#include <nolt/export.h>

namespace nolt {

// A snapshot of whether a sinker's lines reach their destination, as
// sinker::status() and logger::status() report it. A plain value: copying it
// takes no lock and it does not change after it is returned.
struct sink_status {
  // The last line the sinker was given reached its destination, or none was
  // given yet.
  bool writing = true;
  // What the sinker writes to (a file's path, a socket's address); empty for
  // a sinker that names none.
  std::string destination;
  // The platform's error number of the last failure (errno on POSIX, the C
  // runtime's errno on Windows), 0 when there was none.
  int error = 0;
  // The system's text for that failure, or the sinker's own reason for one
  // that has no error number; empty when there was none.
  std::string reason;
  // Lines not written since writing last stopped (0 while writing).
  std::uint64_t dropped = 0;
  // Lines not written over the sinker's whole life.
  std::uint64_t dropped_total = 0;
};

// Lines dropped because they were logged on a thread that was already inside
// a logging call: from a signal handler that interrupted the library's copy
// of a line or a file sink's append, or from a sinker's write() more than 8
// dispatches deep (see docs/threading.md). No sinker's status counts them;
// this counts them for the whole process, in every logger, from its start.
// The first of each kind is also reported on standard error. Thread-safe and
// async-signal-safe.
NOLT_API std::uint64_t nolt_refused_lines() noexcept;

}  // namespace nolt

#endif  // NOLT_STATUS_H_
