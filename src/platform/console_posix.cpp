/*
 * A stream without a descriptor counts as no terminal, so isatty never sees it.
 */
#include "platform/console.h"

#include <unistd.h>

namespace nolt {
namespace platform {

bool terminal_takes_colours(std::FILE* stream) {
  const int fd = ::fileno(stream);
  return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace platform
}  // namespace nolt
