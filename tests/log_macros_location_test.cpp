// The logging macros with the source location on.
#define NOLT_LOG_SOURCE_LOCATION 1
#define NOLT_CASES_SUITE LogMacrosWithLocation
#include "support/log_macros_cases.h"

static_assert(NOLT_DETAIL_LOCATED, "NOLT_LOG_SOURCE_LOCATION 1 turns the location on");
