// Each MISFIT case is a call whose literal format does not fit its arguments:
// under C++20 it must not compile.
#include <nolt/clog.h>
#include <nolt/lines.h>

#if !defined(NOLT_PRINTF_CHECKED)
#  error nolt-format-check-unavailable
#endif

void misfit(CLog& log) {
#if MISFIT == 1
  log.info(L"%s %d", 42, "oops");
#elif MISFIT == 2
  nolt::nolt_string(1, nullptr, 0, "%s", 5);
#elif MISFIT == 3
  nolt::nolt_string(1, nullptr, 0, "%d and %d", 1);
#elif MISFIT == 4
  log.warn(L"%f", 1);
#endif
  (void)log;
}
