#ifndef NOLT_TESTS_GLOBAL_SECOND_LIBRARY_H_
#define NOLT_TESTS_GLOBAL_SECOND_LIBRARY_H_

#include <string>

#include <nolt/logger.h>

#include "second_library_export.h"

// A shared library of its own, built with hidden visibility, that reaches the
// process-wide logger only through the public header.
NOLT_SECOND_EXPORT nolt::logger& second_library_instance();
NOLT_SECOND_EXPORT void second_library_log(int level, const std::string& line);

#endif  // NOLT_TESTS_GLOBAL_SECOND_LIBRARY_H_
