#ifndef NOLT_FORMAT_PRINTF_FORMAT_H_
#define NOLT_FORMAT_PRINTF_FORMAT_H_

// The library's printf-style formatter. It formats text, "%%", the integer
// conversions, "%c" and the strings itself, and hands each other conversion
// (floating point, "%p", the conversions the two C runtimes print
// differently) to the C runtime one at a time, with its argument of the
// type that conversion reads, so the output is the runtime's (glibc's, the
// Windows runtime's) for every call whose arguments fit their conversions.
// Arguments that do not fit print as what they are, or as a marker
// (printf_args.h has the rules).
//
// Each function stores at most `limit` characters of the message at `out`
// (no terminator) and returns how many it stored. A zero character that a
// conversion prints ends the message. A "%n" conversion gives an empty
// message. A null format gives an empty message. The work done is bounded by
// `limit`, whatever the widths and precisions.
//
// The C-variadic forms read each argument as its conversion says, as printf
// does; with argument positions ("%2$s %1$d", up to 64) in position order,
// as glibc reads them.
//
// Internal; thread-safe; never allocates for arguments that fit their
// conversions (a string of the other character type given to a plain "%s"
// is converted in an allocated string). Throws only std::bad_alloc.

#include <cstdarg>
#include <cstddef>

#include <nolt/printf_args.h>

namespace nolt {

std::size_t format_message(char* out, std::size_t limit, const char* format,
                           const printf_args& args);
std::size_t format_message(wchar_t* out, std::size_t limit, const wchar_t* format,
                           const printf_args& args);
// A wide format, each character stored as narrow_low_byte() gives it.
// `no_line_feed`, where given, is set true only when the message surely holds
// no line feed (the format's own text and integers went in, nothing else).
std::size_t format_message_narrowed(char* out, std::size_t limit, const wchar_t* format,
                                    const printf_args& args, bool* no_line_feed = nullptr);

std::size_t format_message(char* out, std::size_t limit, const char* format, va_list args);
std::size_t format_message(wchar_t* out, std::size_t limit, const wchar_t* format, va_list args);
std::size_t format_message_narrowed(char* out, std::size_t limit, const wchar_t* format,
                                    va_list args);

}  // namespace nolt

#endif  // NOLT_FORMAT_PRINTF_FORMAT_H_
