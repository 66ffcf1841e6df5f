#ifndef NOLT_FORMAT_PRINTF_CHECK_H_
#define NOLT_FORMAT_PRINTF_CHECK_H_

// Checks on printf-style formats made before a format reaches the C runtime.
// Internal; header-only so that each platform layer can use it.

namespace nolt {

// True when `format` (zero-terminated, not null) holds a "%n" conversion, with
// any argument position, flags, width, precision or length modifier between
// the "%" and the "n". "%%" is a literal percent sign and never starts one.
template <typename Char>
bool has_n_conversion(const Char* format) {
  for (const Char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    // Argument position, flags, width, precision and length modifiers.
    while (*p != 0) {
      const Char c = *p;
      const bool digit = c >= '0' && c <= '9';
      if (!digit && c != '$' && c != '*' && c != '.' && c != '-' && c != '+' && c != ' ' &&
          c != '#' && c != '\'' && c != 'I' && c != 'h' && c != 'l' && c != 'L' && c != 'q' &&
          c != 'j' && c != 'z' && c != 'Z' && c != 't' && c != 'w') {
        break;
      }
      ++p;
    }
    if (*p == 'n') return true;
    if (*p == 0) break;
  }
  return false;
}

// Makes `buffer` an empty text and returns true when `format` holds a "%n"
// conversion; the caller then skips the formatter.
template <typename Char>
bool refuse_n_conversion(Char* buffer, const Char* format) {
  if (!has_n_conversion(format)) return false;
  buffer[0] = 0;
  return true;
}

}  // namespace nolt

#endif  // NOLT_FORMAT_PRINTF_CHECK_H_
