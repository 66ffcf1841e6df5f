/*
 * Compiles the macro into the library: 0.9.0 gives 900.
 */
#include <nolt/version.h>

namespace nolt {

int library_version() noexcept { return NOLT_VERSION; }

}  // namespace nolt
