// Calls whose literal formats fit their arguments: they compile under C++20,
// where the formats are checked at compile time, with -Wformat=2 clean.
#include <nolt/clog.h>
#include <nolt/lines.h>

#include <string>

void fitting_calls(CLog& log, const wchar_t* runtime_format) {
  log.info(L"disk %d%% full id=%d", 93, 4321);
  log.info(L"%s %ls %-5s %S", "narrow", L"wide", std::wstring(L"x"), std::string("y"));
  log.info(runtime_format, 1, "checked while formatting");
  log.warn(L"no arguments, 100%%");
  log.warn(runtime_format);
  log.warn(std::wstring(L"finished text"));
  log.alarm(L"%5.2f %p %c %lld %*d", 1.5, static_cast<void*>(nullptr), 'c', 5L, 3, 4);
  log.always(L"%2$s %1$d", 1, "two");
  static constexpr char format[] = "%u";
  nolt::nolt_string(1, __FILE__, __LINE__, format, 3u);
  nolt::nolt_string(1, __FILE__, __LINE__, "%s %d %s", "a", 1, nullptr);
  nolt::nolt_string(1, __FILE__, __LINE__, L"%s %x", "a", 'b');
}
