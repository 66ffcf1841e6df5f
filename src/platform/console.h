#ifndef NOLT_PLATFORM_CONSOLE_H_
#define NOLT_PLATFORM_CONSOLE_H_

// What the console sinker needs to know about a C stream, one implementation
// per platform (console_posix.cpp, console_win32.cpp). Thread-safe; never
// throws.

#include <cstdio>

namespace nolt {
namespace platform {

// Whether `stream` is a terminal that shows ANSI colour sequences.
// POSIX: isatty(fileno(stream)). Windows: _isatty(_fileno(stream)) on a
// console that takes virtual terminal sequences (GetConsoleMode); this turns
// ENABLE_VIRTUAL_TERMINAL_PROCESSING on where it is off, and answers false
// where the console refuses it (SetConsoleMode), as older consoles do.
bool terminal_takes_colours(std::FILE* stream);

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_CONSOLE_H_
