// Random narrow bytes and wide characters through the text conversions, with
// every output buffer size from 0 to past the full length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "format/text_convert.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether `s` is well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < n + 1) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const std::uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool is_scalar(wchar_t c) {
  std::uint32_t v = static_cast<std::uint32_t>(c);
  return v != 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
}

void narrow_bytes(const std::string& bytes) {
  // ansi_to_wide reads up to the first zero.
  std::wstring wide = L"stale";
  nolt::ansi_to_wide(bytes.c_str(), wide);
  std::string upto_zero(bytes.c_str());
  check(wide.size() <= upto_zero.size());
  check(wide.find(L'\0') == std::wstring::npos);
  if (valid_utf8(upto_zero)) {
    // Valid text converts back to the same bytes.
    std::vector<char> back(upto_zero.size() + 1, 'x');
    nolt::wide_to_ansi(wide.c_str(), back.data(), back.size());
    check(upto_zero == back.data());
  }

  // The cut point never lies past the limit or inside a character.
  const bool valid = valid_utf8(bytes);
  for (std::size_t limit = 0; limit <= bytes.size() + 1; ++limit) {
    std::size_t n = nolt::platform::narrow_prefix_length(bytes.data(), bytes.size(), limit);
    check(n <= limit && n <= bytes.size());
    check(!valid || limit < bytes.size() || n == bytes.size());
    if (n < bytes.size()) {
      check(!valid || (static_cast<unsigned char>(bytes[n]) & 0xC0) != 0x80);
    }
  }
}

void wide_chars(const std::wstring& text) {
  std::wstring upto_zero(text.c_str());
  std::string full = nolt::platform::wide_to_narrow(upto_zero.data(), upto_zero.size());
  check(valid_utf8(full));

  // Every buffer size, each buffer exactly that large so any write past it
  // is caught.
  std::size_t previous = 0;
  for (std::size_t size = 0; size <= full.size() + 2; ++size) {
    std::unique_ptr<char[]> buffer(size ? new char[size] : nullptr);
    if (size) std::memset(buffer.get(), 'x', size);
    nolt::wide_to_ansi(text.c_str(), buffer.get(), size);
    if (size == 0) continue;
    std::size_t length = std::strlen(buffer.get());  // terminated within size
    check(length < size);
    check(full.compare(0, length, buffer.get(), length) == 0);
    check(valid_utf8(std::string(buffer.get(), length)));
    check(length >= previous);  // a larger buffer never keeps less
    check(size <= full.size() || length == full.size());
    previous = length;
  }

  bool all_scalar = true;
  for (wchar_t c : upto_zero) all_scalar = all_scalar && is_scalar(c);
  if (all_scalar) {
    std::wstring back;
    nolt::ansi_to_wide(full.c_str(), back);
    check(back == upto_zero);
  }

  std::string low = nolt::truncate_to_narrow(text);
  check(low.size() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low byte, except "?" for a character above U+00FF whose low byte
    // is a line feed, a carriage return or a zero.
    const std::uint32_t code = static_cast<std::uint32_t>(text[i]);
    const std::uint32_t byte = code & 0xFFu;
    const bool forged = code > 0xFF && (byte == '\n' || byte == '\r' || byte == 0);
    check(static_cast<unsigned char>(low[i]) == (forged ? static_cast<std::uint32_t>('?') : byte));
    check(low[i] != '\n' || text[i] == L'\n');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    narrow_bytes(in.ConsumeRemainingBytesAsString());
  } else {
    std::wstring text;
    while (in.remaining_bytes() > 0 && text.size() < 512) {
      // Mostly plausible characters, sometimes any 32-bit pattern.
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
          text.push_back(static_cast<wchar_t>(in.ConsumeIntegralInRange<std::uint32_t>(1, 0x7F)));
          break;
        case 1:
          text.push_back(
              static_cast<wchar_t>(in.ConsumeIntegralInRange<std::uint32_t>(0x80, 0xFFFF)));
          break;
        case 2:
          text.push_back(
              static_cast<wchar_t>(in.ConsumeIntegralInRange<std::uint32_t>(0x10000, 0x10FFFF)));
          break;
        default:
          text.push_back(static_cast<wchar_t>(in.ConsumeIntegral<std::uint32_t>()));
          break;
      }
    }
    wide_chars(text);
  }
  return 0;
}
