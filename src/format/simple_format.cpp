#include "format/simple_format.h"

namespace nolt {
namespace {

// Widths and precisions above these go to the runtime: the Windows runtime
// caps an integer's precision near 512 digits where glibc does not.
const int max_width = 4096;
const int max_precision = 500;

template <typename Char>
class output {
 public:
  output(Char* buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {}

  void put(Char c) {
    if (used_ < limit_) buffer_[used_++] = c;
  }
  void fill(Char c, std::size_t count) {
    const std::size_t room = limit_ - used_;
    if (count > room) count = room;
    for (std::size_t i = 0; i < count; ++i) buffer_[used_ + i] = c;
    used_ += count;
  }
  void text(const Char* s, std::size_t count) {
    const std::size_t room = limit_ - used_;
    if (count > room) count = room;
    for (std::size_t i = 0; i < count; ++i) buffer_[used_ + i] = s[i];
    used_ += count;
  }
  void finish() { buffer_[used_] = 0; }

 private:
  Char* buffer_;
  std::size_t limit_;
  std::size_t used_ = 0;
};

// The flags, width, precision and length of one conversion.
struct directive {
  bool left = false;       // '-'
  bool plus = false;       // '+'
  bool space = false;      // ' '
  bool alternate = false;  // '#'
  bool zero = false;       // '0'
  int width = 0;
  int precision = -1;  // none
  int length = 0;      // -1 "h", 0 none, 1 "l", 2 "ll"
};

// Reads a decimal number of at most `max` at `p`; false when it is larger.
template <typename Char>
bool read_number(const Char*& p, int max, int& value) {
  value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > max) return false;
    ++p;
  }
  return true;
}

// "%d", "%i" or "%u" of an int without flags, width or precision, the most
// common conversion by far: 32-bit arithmetic and no parsing.
template <typename Char>
void put_decimal(output<Char>& out, unsigned magnitude, bool negative) {
  Char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<Char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out.put('-');
  while (count > 0) out.put(digits[--count]);
}

// False, with nothing written, for the combinations on which the runtimes
// differ: "0" with a precision, and "%#.0o" of 0.
template <typename Char>
bool put_integer(output<Char>& out, const directive& s, Char conversion,
                 unsigned long long magnitude, bool negative) {
  const bool is_signed = conversion == 'd' || conversion == 'i';
  const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* const digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (s.zero && s.precision >= 0) return false;
  if (s.alternate && base == 8 && s.precision == 0 && magnitude == 0) return false;

  Char digits[24];  // 22 octal digits hold 64 bits
  int count = 0;
  // One loop per base, so that each divides by a constant.
  if (base == 10) {
    for (unsigned long long v = magnitude; v != 0; v /= 10)
      digits[count++] = static_cast<Char>('0' + v % 10);
  } else if (base == 16) {
    for (unsigned long long v = magnitude; v != 0; v >>= 4)
      digits[count++] = static_cast<Char>(digit_set[v & 15]);
  } else {
    for (unsigned long long v = magnitude; v != 0; v >>= 3)
      digits[count++] = static_cast<Char>('0' + (v & 7));
  }
  // "%.0d" of 0 has no digits; without a precision 0 is "0".
  if (magnitude == 0 && s.precision != 0) digits[count++] = '0';

  Char lead[2];
  int lead_count = 0;
  if (is_signed) {
    if (negative) {
      lead[lead_count++] = '-';
    } else if (s.plus) {
      lead[lead_count++] = '+';
    } else if (s.space) {
      lead[lead_count++] = ' ';
    }
  } else if (s.alternate && base == 16 && magnitude != 0) {
    lead[lead_count++] = '0';
    lead[lead_count++] = conversion;
  }

  int zeros = s.precision > count ? s.precision - count : 0;
  // "#" with "o" makes the first digit a zero.
  if (s.alternate && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0')) zeros = 1;

  const int body = lead_count + zeros + count;
  const int pad = s.width > body ? s.width - body : 0;
  // "0" pads with zeros after the sign or "0x", unless "-" is given.
  const bool zero_pad = s.zero && !s.left;
  if (!s.left && !zero_pad) out.fill(' ', static_cast<std::size_t>(pad));
  out.text(lead, static_cast<std::size_t>(lead_count));
  if (zero_pad) out.fill('0', static_cast<std::size_t>(pad));
  out.fill('0', static_cast<std::size_t>(zeros));
  for (int i = count - 1; i >= 0; --i) out.put(digits[i]);
  if (s.left) out.fill(' ', static_cast<std::size_t>(pad));
  return true;
}

template <typename Char>
std::size_t length_of(const Char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename Char>
bool format_all(Char* buffer, std::size_t limit, const Char* format, va_list args) {
  output<Char> out(buffer, limit);
  const Char* p = format;
  while (*p != 0) {
    if (*p != '%') {
      // Scanned and copied in one pass: the runs between conversions are short.
      do {
        out.put(*p++);
      } while (*p != 0 && *p != '%');
      continue;
    }
    ++p;
    if (*p == '%') {
      out.put('%');
      ++p;
      // Wide formats reach the runtime with every "%s" pair rewritten to
      // "%ls", the one in "%%s" too, which therefore prints "%ls".
      if (sizeof(Char) != 1 && *p == 's') out.put('l');
      continue;
    }
    if (*p == 'd' || *p == 'i') {
      const int value = va_arg(args, int);
      put_decimal(out, value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value),
                  value < 0);
      ++p;
      continue;
    }
    if (*p == 'u') {
      put_decimal(out, va_arg(args, unsigned), false);
      ++p;
      continue;
    }
    if (*p == 's') {
      const Char* text = va_arg(args, const Char*);
      if (text == nullptr) return false;
      out.text(text, length_of(text));
      ++p;
      continue;
    }
    directive s;
    for (;; ++p) {
      if (*p == '-') {
        s.left = true;
      } else if (*p == '+') {
        s.plus = true;
      } else if (*p == ' ') {
        s.space = true;
      } else if (*p == '#') {
        s.alternate = true;
      } else if (*p == '0') {
        s.zero = true;
      } else {
        break;
      }
    }
    if (!read_number(p, max_width, s.width)) return false;
    if (*p == '.') {
      ++p;
      if (!read_number(p, max_precision, s.precision)) return false;
    }
    if (*p == 'h') {
      s.length = -1;
      ++p;
    } else if (*p == 'l') {
      s.length = 1;
      ++p;
      if (*p == 'l') {
        s.length = 2;
        ++p;
      }
    }
    const Char conversion = *p;
    if (conversion == 'd' || conversion == 'i') {
      long long value;
      if (s.length == 2) {
        value = va_arg(args, long long);
      } else if (s.length == 1) {
        value = va_arg(args, long);
      } else if (s.length == -1) {
        value = static_cast<short>(va_arg(args, int));
      } else {
        value = va_arg(args, int);
      }
      // The magnitude of the most negative value is computed unsigned.
      const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                     : static_cast<unsigned long long>(value);
      if (!put_integer(out, s, conversion, magnitude, value < 0)) return false;
    } else if (conversion == 'u' || conversion == 'o' || conversion == 'x' || conversion == 'X') {
      unsigned long long value;
      if (s.length == 2) {
        value = va_arg(args, unsigned long long);
      } else if (s.length == 1) {
        value = va_arg(args, unsigned long);
      } else if (s.length == -1) {
        value = static_cast<unsigned short>(va_arg(args, unsigned int));
      } else {
        value = va_arg(args, unsigned int);
      }
      if (!put_integer(out, s, conversion, value, false)) return false;
    } else {
      // Any other conversion, "%n" among them, or a "%" at the end.
      return false;
    }
    ++p;
  }
  out.finish();
  return true;
}

}  // namespace

bool format_simple(char* buffer, std::size_t limit, const char* format, va_list args) {
  return format_all(buffer, limit, format, args);
}

bool format_simple(wchar_t* buffer, std::size_t limit, const wchar_t* format, va_list args) {
  return format_all(buffer, limit, format, args);
}

}  // namespace nolt
