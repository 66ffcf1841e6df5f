#ifndef NOLT_TESTS_SUPPORT_WIDE_REWRITE_H_
#define NOLT_TESTS_SUPPORT_WIDE_REWRITE_H_

#include <string>

namespace nolt_test {

// `format` with every "%s" rewritten to "%ls", left to right without
// overlap ("%%s" becomes "%%ls"; "%10s", "%-10s" and "%S" stay): the format
// the C runtime must see to print what the wide forms print.
inline std::wstring widen_string_conversions(const std::wstring& format) {
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
      out += L"%ls";
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_WIDE_REWRITE_H_
