/* Forced into every translation unit by toolchain-mingw-w64-i686.cmake.
 *
 * The build has a 64-bit time_t (-D__MINGW_USE_VC2005_COMPAT), but the
 * MinGW runtime DLLs (libwinpthread-1.dll, libstdc++-6.dll) are built with
 * the 32-bit default, and struct timespec holds a time_t. The inline code of
 * libstdc++'s headers hands a timespec to winpthreads (nanosleep for
 * std::this_thread::sleep_for, pthread_cond_timedwait for the timed waits of
 * std::condition_variable): a 16-byte one read as 8 bytes takes the seconds'
 * high half for the nanoseconds, so sleep_for(300ms) returned at once and a
 * timed wait lost its fraction of a second. struct timespec is therefore
 * defined here as those DLLs have it; time_t stays 64-bit. */
#ifndef NOLT_MINGW_W64_TIME32_H_
#define NOLT_MINGW_W64_TIME32_H_

#include <crtdefs.h>

#ifdef _TIMESPEC_DEFINED
#  error "struct timespec is already defined: include this header first"
#endif
#define _TIMESPEC_DEFINED
struct timespec {
  __time32_t tv_sec;
  long tv_nsec;
};

struct itimerspec {
  struct timespec it_interval;
  struct timespec it_value;
};

#endif /* NOLT_MINGW_W64_TIME32_H_ */
