#include "format/prefix.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_formatters.hpp>

#include "platform/platform.h"

namespace nolt {
namespace {

// Trivially constructible, so access needs no initialisation guard. All
// zero means nothing is cached yet.
struct thread_prefix_state {
  bool busy;  // write_prefix() is under way on the thread
  bool has_datetime;
  std::int64_t datetime_second;  // the reading second of `datetime`
  char datetime[19];             // "YYYY-MM-DD HH:MM:SS"
  std::size_t tag_length;        // 0 until the tag is made
  char tag[4];
  // The whole prefix of that second with a fraction: "?YYYY-MM-DD
  // HH:MM:SS.mmm tag ", of which a line patches the level and milliseconds.
  std::int64_t prefix_second;
  std::size_t prefix_length;  // 0 until made
  char prefix[max_prefix_length];
};

thread_local thread_prefix_state prefix_state;

void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "YYYY-MM-DD HH:MM:SS" of `seconds` in local time. The calendar fields go
// through Boost's date and time types as microsec_clock::local_time() does,
// so range errors and normalisation (a leap second of 60) match it.
void local_datetime(std::int64_t seconds, char* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm buffer;
  // Without reentrant C functions (Windows) the result is the runtime's
  // own per-thread struct and `buffer` stays untouched.
  const std::tm& fields = *boost::date_time::c_time::localtime(&t, &buffer);
  const boost::gregorian::date day(static_cast<unsigned short>(fields.tm_year + 1900),
                                   static_cast<unsigned short>(fields.tm_mon + 1),
                                   static_cast<unsigned short>(fields.tm_mday));
  const boost::posix_time::ptime local(
      day, boost::posix_time::time_duration(fields.tm_hour, fields.tm_min, fields.tm_sec));
  const boost::gregorian::date::ymd_type ymd = local.date().year_month_day();
  const boost::posix_time::time_duration time = local.time_of_day();
  put_digits(out, ymd.year, 4);
  out[4] = '-';
  put_digits(out + 5, ymd.month, 2);
  out[7] = '-';
  put_digits(out + 8, ymd.day, 2);
  out[10] = ' ';
  put_digits(out + 11, static_cast<unsigned>(time.hours()), 2);
  out[13] = ':';
  put_digits(out + 14, static_cast<unsigned>(time.minutes()), 2);
  out[16] = ':';
  put_digits(out + 17, static_cast<unsigned>(time.seconds()), 2);
}

}  // namespace

char level_tag(int level) { return static_cast<unsigned>(level) < 5 ? "DIWEA"[level] : '?'; }

clock_reading read_clock() {
  clock_reading now;
  platform::wall_clock(now.seconds, now.microseconds);
  return now;
}

std::string boost_timestamp(const boost::posix_time::ptime& local) {
  std::string text = boost::posix_time::to_iso_extended_string(local);
  const std::string::size_type t = text.find('T');
  if (t != std::string::npos) text[t] = ' ';
  if (text.size() > max_timestamp_length) text.resize(max_timestamp_length);
  return text;
}

namespace {

std::size_t timestamp_with(thread_prefix_state& state, const clock_reading& reading, char* out) {
  if (!state.has_datetime || state.datetime_second != reading.seconds) {
    char fresh[19];
    local_datetime(reading.seconds, fresh);
    std::memcpy(state.datetime, fresh, sizeof fresh);
    state.datetime_second = reading.seconds;
    state.has_datetime = true;
  }
  std::memcpy(out, state.datetime, sizeof state.datetime);
  // Boost writes a fraction only when the microseconds are not zero; the cut
  // to 23 characters keeps the milliseconds, truncated.
  if (reading.microseconds == 0) return 19;
  out[19] = '.';
  put_digits(out + 20, static_cast<unsigned>(reading.microseconds / 1000), 3);
  return 23;
}

inline std::size_t prefix_with(thread_prefix_state& state, const clock_reading& now, int level,
                               char* out) {
  if (state.prefix_length == 0 || state.prefix_second != now.seconds) {
    if (state.tag_length == 0) {
      state.tag_length = make_thread_tag(platform::current_thread_id(), state.tag);
    }
    const clock_reading whole{now.seconds, 1000};
    std::size_t n = 1;
    n += timestamp_with(state, whole, state.prefix + n);
    state.prefix[n++] = ' ';
    std::memcpy(state.prefix + n, state.tag, state.tag_length);
    n += state.tag_length;
    state.prefix[n++] = ' ';
    state.prefix_length = n;
    state.prefix_second = now.seconds;
  }
  std::memcpy(out, state.prefix, max_prefix_length);
  out[0] = level_tag(level);
  if (now.microseconds == 0) {
    // The 19-character form without fraction.
    const std::size_t rest = state.prefix_length - 24;
    std::memmove(out + 20, out + 24, rest);
    return state.prefix_length - 4;
  }
  const unsigned milliseconds = static_cast<unsigned>(now.microseconds) / 1000;
  const unsigned tens = milliseconds % 100;
  out[21] = static_cast<char>('0' + milliseconds / 100);
  out[22] = static_cast<char>('0' + tens / 10);
  out[23] = static_cast<char>('0' + tens % 10);
  return state.prefix_length;
}

// A signal handler that interrupted this thread's own prefix makes its own
// from scratch and leaves the cache to the interrupted call.
std::size_t interrupting_prefix(const clock_reading& now, int level, char* out) {
  thread_prefix_state fresh = thread_prefix_state();
  return prefix_with(fresh, now, level, out);
}

}  // namespace

std::size_t make_thread_tag(std::uint64_t id, char* out) {
  if (id == 0) {
    std::memcpy(out, "ead}", 4);
    return 4;
  }
  std::size_t length = 0;
  for (std::uint64_t rest = id; rest != 0 && length < 4; rest >>= 4) ++length;
  for (std::size_t i = 0; i < length; ++i) {
    out[length - 1 - i] = "0123456789abcdef"[(id >> (4 * i)) & 0xF];
  }
  return length;
}

void forget_thread_prefix() { prefix_state = thread_prefix_state(); }

std::size_t format_timestamp(const clock_reading& reading, char* out) {
  return timestamp_with(prefix_state, reading, out);
}

NOLT_HOT std::size_t write_prefix(int level, char* out) {
  const clock_reading now = read_clock();
  thread_prefix_state& state = prefix_state;
  if (state.busy) return interrupting_prefix(now, level, out);
  state.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t length = prefix_with(state, now, level, out);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.busy = false;
  return length;
}

std::size_t write_prefix(int level, wchar_t* out) {
  char narrow[max_prefix_length];
  const std::size_t n = write_prefix(level, narrow);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(narrow[i]);
  return n;
}

}  // namespace nolt
