#ifndef NOLT_EXPORT_H_
#define NOLT_EXPORT_H_

// NOLT_API marks the exported interface of the shared library. Everything else
// is hidden (the library is built with hidden visibility by default).
// NOLT_STATIC is defined when the sources are linked as a static library:
// the internal library the tests use, and a static libnolt.a
// (BUILD_SHARED_LIBS=OFF), whose nolt::nolt target and nolt.pc give it to
// their users. NOLT_BUILDING is defined while the shared library itself is
// compiled.
#if defined(NOLT_STATIC)
#  define NOLT_API
#elif defined(_WIN32)
#  if defined(NOLT_BUILDING)
#    define NOLT_API __declspec(dllexport)
#  else
#    define NOLT_API __declspec(dllimport)
#  endif
#else
#  define NOLT_API __attribute__((visibility("default")))
#endif

#endif  // NOLT_EXPORT_H_
