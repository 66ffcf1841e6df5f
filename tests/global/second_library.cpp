/*
 * Forwards each line to the process-wide singleton logger, fetched through the exported accessor.
 */
#include "second_library.h"

#include <nolt/global_logger.h>

nolt::logger& second_library_instance() {
  return boost::detail::thread::singleton<nolt::logger>::instance();
}

void second_library_log(int level, const std::string& line) {
  second_library_instance()(level, line);
}
