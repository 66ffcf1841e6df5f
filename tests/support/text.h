#ifndef NOLT_TESTS_SUPPORT_TEXT_H_
#define NOLT_TESTS_SUPPORT_TEXT_H_

#include <string>

#include "platform/platform.h"

namespace nolt_test {

// Narrow code page text (paths, names) to wide and back, with the library's
// own conversions, so tests hand CLog and the file sink the names a caller
// would.
inline std::wstring wide(const std::string& text) {
  return nolt::platform::narrow_to_wide(text.data(), text.size());
}
inline std::string narrow(const std::wstring& text) {
  return nolt::platform::wide_to_narrow(text.data(), text.size());
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_TEXT_H_
