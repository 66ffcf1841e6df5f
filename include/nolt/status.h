#ifndef NOLT_STATUS_H_
#define NOLT_STATUS_H_

#include <cstdint>
#include <string>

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

}  // namespace nolt

#endif  // NOLT_STATUS_H_
