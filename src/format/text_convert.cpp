/*
 * Settles null text before measuring any length, then leaves code page work to the platform layer;
 * only truncation to low bytes is done here.
 */
#include "format/text_convert.h"

#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace nolt {

void ansi_to_wide(const char* text, std::wstring& out) {
  if (text == nullptr) {
    out.clear();
    return;
  }
  out = platform::narrow_to_wide(text, std::strlen(text));
}

void wide_to_ansi(const wchar_t* text, char* buffer, std::size_t size) {
  // Precedes the null case because that one writes buffer[0].
  if (size == 0) return;
  if (text == nullptr) {
    buffer[0] = '\0';
    return;
  }
  platform::wide_to_narrow_bounded(text, std::wcslen(text), buffer, size);
}

std::string truncate_to_narrow(const std::wstring& text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+0141 gives 0x41, "A"; U+010A, whose low byte is a line feed, gives "?".
    out[i] = narrow_low_byte(text[i]);
  }
  return out;
}

}  // namespace nolt
