// The logging macros with the source location off (the default).
#define NOLT_CASES_SUITE LogMacros
#include "support/log_macros_cases.h"

static_assert(!NOLT_DETAIL_LOCATED, "the source location is off by default");
