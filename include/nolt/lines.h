#ifndef NOLT_LINES_H_
#define NOLT_LINES_H_

#include <string>

#include <nolt/export.h>

namespace nolt {

// Builders of log lines. Every line has the layout
//
//   <tag><YYYY-MM-DD HH:MM:SS.mmm> <thread> <message>
//
// with a one-letter level tag (0 "D", 1 "I", 2 "W", 3 "E", 4 "A"; any other
// level "?"), the local time of the call with milliseconds cut, not rounded
// (a reading whose microsecond part is exactly zero gives the 19-character
// form without fraction), and the last four lowercase hex digits of the
// calling thread's identifier (fewer when the identifier is shorter): the
// kernel thread id that ps -L and debuggers show on Linux, the thread id on
// Windows. No line end. The functions only build text; they consult no
// threshold. Each allocates only the string it returns.
//
// Thread safety: all are thread-safe and take no lock.
// Errors: std::bad_alloc; std::runtime_error from the local-time conversion.
// A message longer than the buffers is cut silently, and a format the
// formatter rejects gives an empty message. A "%n" conversion is never
// honoured: the message is then empty.

// Formats a printf-style narrow message, cut to 1023 bytes. The second and
// third arguments are never read. A null format gives an empty message.
NOLT_API std::string nolt_string(int level, const char* unused_file, int unused_line,
                                 const char* format, ...);

// Formats a printf-style wide message, cut to 1022 wide characters, then
// converted to the narrow code page (UTF-8 on Linux, the ANSI code page on
// Windows) and cut to 1023 bytes, never inside a multi-byte character; a
// character the code page cannot represent becomes "?". Every "%s" is
// rewritten to "%ls", so it takes a wide string on every platform; only that
// exact pair is rewritten ("%5s" still takes a narrow string, "%%s" prints
// "%ls"). The second and third arguments are never read. A null format gives
// an empty message.
NOLT_API std::string nolt_string(int level, const char* unused_file, int unused_line,
                                 const wchar_t* format, ...);

// Puts the prefix in front of a finished message, which is copied unchanged
// up to its first zero and has no length limit. A null message gives the
// prefix alone.
NOLT_API std::string nolt_add_featureinfo(int level, const char* message);
NOLT_API std::wstring nolt_add_featureinfo(int level, const wchar_t* message);

}  // namespace nolt

#endif  // NOLT_LINES_H_
