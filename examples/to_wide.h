#ifndef NOLT_EXAMPLES_TO_WIDE_H_
#define NOLT_EXAMPLES_TO_WIDE_H_

#include <cstdlib>
#include <string>
#include <vector>

// Widens narrow text (a command-line argument) in the user's locale, set with
// setlocale(LC_ALL, ""), byte by byte where that fails. CLog takes wide names.
inline std::wstring to_wide(const std::string& text) {
  std::vector<wchar_t> out(text.size() + 1);
  const std::size_t n = std::mbstowcs(out.data(), text.c_str(), out.size());
  if (n == static_cast<std::size_t>(-1)) return std::wstring(text.begin(), text.end());
  return std::wstring(out.data(), n);
}

#endif  // NOLT_EXAMPLES_TO_WIDE_H_
