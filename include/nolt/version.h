#ifndef NOLT_VERSION_H_
#define NOLT_VERSION_H_

#include <nolt/export.h>

// The version of these headers. The build reads the three numbers from this
// file, so the CMake project, the shared library's SONAME, the CMake package
// and nolt.pc all carry the same version.
//
// NOLT_VERSION is MAJOR * 10000 + MINOR * 100 + PATCH, for #if:
//
//   #if NOLT_VERSION >= 901   // 0.9.1 or later
#define NOLT_VERSION_MAJOR 0
#define NOLT_VERSION_MINOR 9
#define NOLT_VERSION_PATCH 0
#define NOLT_VERSION (NOLT_VERSION_MAJOR * 10000 + NOLT_VERSION_MINOR * 100 + NOLT_VERSION_PATCH)

namespace nolt {

// The NOLT_VERSION that the library in use was built with, so that a program
// can tell headers from one version and a library from another apart:
//
//   if (nolt::library_version() != NOLT_VERSION) { ... }
//
// Thread-safe; never throws.
NOLT_API int library_version() noexcept;

}  // namespace nolt

#endif  // NOLT_VERSION_H_
