#ifndef NOLT_FORMAT_PREFIX_H_
#define NOLT_FORMAT_PREFIX_H_

// The prefix of a log line: level tag, local timestamp, thread tag. Internal:
// not exported from the shared library.
//
// The hot path keeps per-thread state: the thread tag is computed once per
// thread, and the whole prefix is made at most once per second per thread,
// each line patching in its level and milliseconds. The clock is still read
// once per line and the milliseconds come from that reading. The pure functions boost_timestamp()
// and make_thread_tag() give the reference bytes the hot path must equal.
//
// Thread safety: all functions are thread-safe and take no lock of their own
// (the C runtime's local-time conversion may). They do not allocate, except
// boost_timestamp().

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace nolt {

// The tag letter of `level`: "D", "I", "W", "E", "A" for levels 0 to 4, '?'
// for any other.
char level_tag(int level);

// One reading of the system clock, split at the second.
struct clock_reading {
  std::int64_t seconds;       // since 1970-01-01 00:00:00 UTC
  std::int32_t microseconds;  // 0 to 999999
};

clock_reading read_clock();

// Local time as Boost writes it: the ISO extended text of `local` with its
// "T" replaced by a space, cut to 23 characters. A microsecond part of zero
// gives the 19 characters "YYYY-MM-DD HH:MM:SS".
std::string boost_timestamp(const boost::posix_time::ptime& local);

// The longest timestamp: "YYYY-MM-DD HH:MM:SS.mmm".
const std::size_t max_timestamp_length = 23;

// Writes the local-time timestamp of `reading` at `out` (room for
// max_timestamp_length) and returns its length, 19 or 23. The bytes equal
// boost_timestamp() of the reading converted to local time the way Boost's
// microsec_clock::local_time() converts it. Uses the calling thread's cache.
// Throws std::runtime_error when the local-time conversion fails and
// Boost.Date_Time's range errors for years outside its calendar.
std::size_t format_timestamp(const clock_reading& reading, char* out);

// The tag of thread identifier `id` at `out` (room for 4): the last four
// characters of the identifier in lowercase hexadecimal without prefix or
// leading zeros, or all of them when fewer; for 0, the last four characters
// of "{Not-any-thread}". Returns the length, 1 to 4.
std::size_t make_thread_tag(std::uint64_t id, char* out);

// The length of the longest prefix: tag, timestamp, " ", thread tag, " ".
const std::size_t max_prefix_length = 1 + max_timestamp_length + 1 + 4 + 1;

// Writes the prefix of a line made now on the calling thread at `out` (room
// for max_prefix_length) and returns its length. The wide form holds the
// same characters.
std::size_t write_prefix(int level, char* out);
std::size_t write_prefix(int level, wchar_t* out);

// Forgets the calling thread's cached prefix and thread tag, which are made
// again on its next line. A child process calls it after fork(), where its
// one thread has a thread id of its own but the parent's cache.
void forget_thread_prefix();

}  // namespace nolt

#endif  // NOLT_FORMAT_PREFIX_H_
