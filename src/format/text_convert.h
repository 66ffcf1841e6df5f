#ifndef NOLT_FORMAT_TEXT_CONVERT_H_
#define NOLT_FORMAT_TEXT_CONVERT_H_

// Text conversions shared by the library's subsystems. Internal: not
// exported from the shared library. All are thread-safe; they throw only
// std::bad_alloc.

#include <cstddef>
#include <string>

namespace nolt {

// Replaces `out` by the wide form of the narrow code page text `text`
// (taken up to its first zero). A null or empty text gives an empty string;
// an invalid sequence becomes U+FFFD.
void ansi_to_wide(const char* text, std::wstring& out);

// Converts `text` (up to its first zero) to the narrow code page and stores
// at most size - 1 bytes of it in `buffer`, terminated; the cut never falls
// inside a multi-byte character. A character the code page cannot represent
// becomes its default character ("?"). A null text stores an empty string;
// nothing is written when `size` is 0. Does not allocate on POSIX.
void wide_to_ansi(const wchar_t* text, char* buffer, std::size_t size);

// The byte a wide character narrows to: its low 8 bits, except that a
// character above U+00FF whose low byte would be a line feed, a carriage
// return or a zero gives "?", so narrowed text never holds a line break or a
// zero that the wide text did not. No code page is involved.
inline char narrow_low_byte(wchar_t c) {
  const unsigned long code = static_cast<unsigned long>(c);
  const unsigned char low = static_cast<unsigned char>(code & 0xFF);
  if (code > 0xFF && (low == '\n' || low == '\r' || low == 0)) return '?';
  return static_cast<char>(low);
}

// One byte per wide character, as narrow_low_byte() gives it.
std::string truncate_to_narrow(const std::wstring& text);

}  // namespace nolt

#endif  // NOLT_FORMAT_TEXT_CONVERT_H_
