/*
 * Rules out streams that are no terminal first, then reads the console mode and adds the colour
 * flag to it.
 */
#include "platform/console.h"

#include "platform/windows_api.h"

#include <io.h>

namespace nolt {
namespace platform {

bool terminal_takes_colours(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0 || _isatty(fd) == 0) return false;
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  // _isatty is also true for other character devices such as NUL; GetConsoleMode fails on them.
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
}  // namespace nolt
