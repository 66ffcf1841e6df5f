#ifndef NOLT_PLATFORM_WINDOWS_API_H_
#define NOLT_PLATFORM_WINDOWS_API_H_

// <windows.h> without the parts the platform layer does not use and without
// the min/max macros, which break std::min and std::max.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#endif  // NOLT_PLATFORM_WINDOWS_API_H_
