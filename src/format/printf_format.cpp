#include "format/printf_format.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "core/word_bytes.h"
#include "format/text_convert.h"
#include "platform/platform.h"

namespace nolt {
namespace {

using detail::printf_class;
using detail::printf_directive;

// The characters of a message, each stored as `Store`: unchanged, or a wide
// character narrowed to one byte.
inline char stored(char c, char*) { return c; }
inline wchar_t stored(wchar_t c, wchar_t*) { return c; }
inline char stored(wchar_t c, char*) { return narrow_low_byte(c); }

template <typename Char, typename Store>
class output {
 public:
  output(Store* buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {}

  std::size_t room() const { return limit_ - used_; }
  std::size_t size() const { return used_; }

  void put(Char c) {
    if (used_ == limit_) return;
    if (c == 0) {
      end();
      return;
    }
    if (c == '\n') no_line_feed_ = false;
    buffer_[used_++] = stored(c, buffer_);
  }
  // The loops below keep their position in locals: a store through a char
  // pointer may alias the members, which would be read again for every
  // character.
  void fill(Char c, std::size_t count) {
    if (count > room()) count = room();
    if (c == '\n') no_line_feed_ = false;
    Store* const to = buffer_ + used_;
    const Store value = stored(c, buffer_);
    for (std::size_t i = 0; i < count; ++i) to[i] = value;
    used_ += count;
  }
  // `count` characters, none of them zero.
  void text(const Char* s, std::size_t count) {
    no_line_feed_ = false;
    if (count > room()) count = room();
    Store* const to = buffer_ + used_;
    for (std::size_t i = 0; i < count; ++i) to[i] = stored(s[i], buffer_);
    used_ += count;
  }
  // `count` characters already in the stored form, none of them zero.
  void stored_text(const Store* s, std::size_t count) {
    no_line_feed_ = false;
    if (count > room()) count = room();
    Store* const to = buffer_ + used_;
    for (std::size_t i = 0; i < count; ++i) to[i] = s[i];
    used_ += count;
  }
  // The characters from `s` up to the next "%" or the end of the format, as
  // many as there is room for; returns where it stopped.
  // The most frequent work of a line, so the common character costs one
  // test for the end of the run and one for narrowing.
  const Char* literal(const Char* s) {
    using code = typename std::make_unsigned<Char>::type;
    Store* to = buffer_ + used_;
    Store* const last = buffer_ + limit_;
#ifdef NOLT_WORD_SCAN
    // Narrow text eight characters at a time while there is room for eight,
    // read as aligned words: a word never reaches into another page than
    // the characters it holds, so reading past the end of the format is
    // safe (and tools that check reads accept a partly valid aligned word).
    if (sizeof(Char) == 1 && sizeof(Store) == 1) {
      while (last - to >= 8) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s);
        const unsigned before = static_cast<unsigned>(at & 7);
        std::uint64_t word;
        std::memcpy(&word, reinterpret_cast<const void*>(at - before), 8);
        // The characters from `s` on, in the low bytes; zeros above.
        word >>= before * 8;
        std::memcpy(to, &word, 8);
        // The lowest flagged byte is the first zero, "%" or line feed; the
        // flags of the zeros shifted in are cleared.
        const std::uint64_t stop = (core::byte_matches(word, 0) | core::byte_matches(word, '%') |
                                    core::byte_matches(word, '\n')) &
                                   (~std::uint64_t{0} >> (before * 8));
        if (stop == 0) {
          to += 8 - before;
          s += 8 - before;
          continue;
        }
        const unsigned skip = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
        to += skip;
        s += skip;
        if (*s != '\n') {
          used_ = static_cast<std::size_t>(to - buffer_);
          return s;
        }
        no_line_feed_ = false;
        ++to;
        ++s;
      }
    }
#endif
    while (to != last) {
      const code c = static_cast<code>(*s);
      if (c <= '%') {
        if (c == '%' || c == 0) break;
        if (c == '\n') no_line_feed_ = false;
      }
      *to = static_cast<Store>(c);
      if (sizeof(Store) < sizeof(Char) && c > 0xFF) *to = stored(*s, buffer_);
      ++to;
      ++s;
    }
    used_ = static_cast<std::size_t>(to - buffer_);
    return s;
  }
  // Room for `count` characters at the end, or null: the caller stores
  // them and commits the count.
  Store* reserve(std::size_t count) { return room() >= count ? buffer_ + used_ : nullptr; }
  void commit(std::size_t count) { used_ += count; }
  void ascii(const char* s) {
    while (*s != 0) put(static_cast<Char>(*s++));
  }
  // A zero character ends the message.
  void end() { limit_ = used_; }
  void clear() { used_ = limit_ = 0; }
  // False when text that was not checked went in (arguments' text, the
  // runtime's output), which may hold a line feed.
  bool no_line_feed() const { return no_line_feed_; }

 private:
  bool no_line_feed_ = true;
  Store* buffer_;
  std::size_t limit_;
  std::size_t used_ = 0;
};

template <typename Char>
std::size_t length_of(const Char* s, std::size_t most) {
  std::size_t n = 0;
  while (n < most && s[n] != 0) ++n;
  return n;
}

const std::size_t no_size = static_cast<std::size_t>(-1);

// --- integers ----------------------------------------------------------------

const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `value`, written backwards from `end`; returns the
// first. Two digits per division.
template <typename Char, typename Unsigned>
Char* decimal_digits(Unsigned value, Char* end) {
  Char* p = end;
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    *--p = static_cast<Char>(digit_pairs[pair + 1]);
    *--p = static_cast<Char>(digit_pairs[pair]);
  }
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    *--p = static_cast<Char>(digit_pairs[pair + 1]);
    *--p = static_cast<Char>(digit_pairs[pair]);
  } else {
    *--p = static_cast<Char>('0' + value);
  }
  return p;
}

// "%d" of an int without flags, width or precision, the most common
// conversion by far: 32-bit arithmetic.
template <typename Char, typename Store>
inline void put_int(output<Char, Store>& out, unsigned magnitude, bool negative) {
  // The digits end in the middle of `digits`, so a copy of a fixed 12
  // characters from the first of them stays inside it: with room for that
  // many, the copy is a few moves and the count is what it keeps.
  Store digits[24];
  Store* const end = digits + 12;
  Store* first = decimal_digits(magnitude, end);
  if (negative) *--first = '-';
  const std::size_t count = static_cast<std::size_t>(end - first);
  if (Store* to = out.reserve(12)) {
    std::memcpy(to, first, 12 * sizeof(Store));
    out.commit(count);
    return;
  }
  out.stored_text(first, count);
}

bool is_signed_kind(printf_kind k) {
  return k == printf_kind::int_value || k == printf_kind::long_value ||
         k == printf_kind::long_long_value;
}

std::size_t kind_size(printf_kind k) {
  switch (k) {
    case printf_kind::int_value:
    case printf_kind::unsigned_value:
      return sizeof(int);
    case printf_kind::long_value:
    case printf_kind::unsigned_long_value:
      return sizeof(long);
    default:
      return sizeof(long long);
  }
}

// An integer argument read by conversion `s` at its own size: the bits the
// runtime would read for an argument of that size, "h" narrowing to short.
void integer_value(const printf_directive& s, const printf_arg& a, unsigned long long& magnitude,
                   bool& negative) {
  const bool signed_conversion = s.conversion == 'd' || s.conversion == 'i';
  unsigned long long bits = a.integer;
  const bool narrow = kind_size(a.kind) < sizeof(long long);
  if (s.length == detail::length_h) {
    bits = signed_conversion ? static_cast<unsigned long long>(static_cast<long long>(
                                   static_cast<short>(static_cast<unsigned short>(bits & 0xFFFF))))
                             : (bits & 0xFFFF);
  } else if (narrow) {
    const unsigned low = static_cast<unsigned>(bits & 0xFFFFFFFFu);
    bits = signed_conversion
               ? static_cast<unsigned long long>(static_cast<long long>(static_cast<int>(low)))
               : low;
  }
  negative = signed_conversion && static_cast<long long>(bits) < 0;
  magnitude = negative ? 0ULL - bits : bits;
}

// The flags, width and precision of `s` as integer formatting uses them.
template <typename Char, typename Store>
void put_integer(output<Char, Store>& out, const printf_directive& s, unsigned long long magnitude,
                 bool negative) {
  const Char conversion = static_cast<Char>(s.conversion);
  const bool is_signed = conversion == 'd' || conversion == 'i';
  const bool octal = conversion == 'o';
  const bool hex = conversion == 'x' || conversion == 'X';
  const char* const digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

  Char buffer[24];  // 22 octal digits hold 64 bits
  Char* const end = buffer + 24;
  Char* first = end;
  if (magnitude != 0 || s.precision == 0) {
    if (hex) {
      for (unsigned long long v = magnitude; v != 0; v >>= 4)
        *--first = static_cast<Char>(digit_set[v & 15]);
    } else if (octal) {
      for (unsigned long long v = magnitude; v != 0; v >>= 3)
        *--first = static_cast<Char>('0' + (v & 7));
    } else if (magnitude != 0) {
      first = decimal_digits(magnitude, end);
    }
  } else {
    *--first = '0';  // without a precision 0 is "0"; "%.0d" of 0 has no digits
  }
  const long long count = end - first;

  Char lead[2] = {0, 0};
  int lead_count = 0;
  if (is_signed) {
    if (negative) {
      lead[lead_count++] = '-';
    } else if (s.plus) {
      lead[lead_count++] = '+';
    } else if (s.space) {
      lead[lead_count++] = ' ';
    }
  } else if (s.alternate && hex && magnitude != 0) {
    lead[lead_count++] = '0';
    lead[lead_count++] = conversion;
  }

  long long zeros = s.precision > count ? s.precision - count : 0;
  // "#" with "o" makes the first digit a zero.
  if (s.alternate && octal && zeros == 0 && (count == 0 || *first != '0')) zeros = 1;

  const long long body = lead_count + zeros + count;
  const long long pad = s.width > body ? s.width - body : 0;
  // "0" pads with zeros after the sign or "0x", unless "-" is given.
  const bool zero_pad = s.zero && !s.left;
  if (!s.left && !zero_pad) out.fill(' ', static_cast<std::size_t>(pad));
  out.text(lead, static_cast<std::size_t>(lead_count));
  if (zero_pad) out.fill('0', static_cast<std::size_t>(pad));
  out.fill('0', static_cast<std::size_t>(zeros));
  out.text(first, static_cast<std::size_t>(count));
  if (s.left) out.fill(' ', static_cast<std::size_t>(pad));
}

// --- the C runtime, one conversion at a time ---------------------------------

void runtime(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  platform::format_narrow(buffer, count, format, args);
  va_end(args);
}

void runtime(wchar_t* buffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  platform::format_wide_truncated(buffer, count, format, args);
  va_end(args);
}

int capped(int value, std::size_t cap) {
  return value >= 0 && static_cast<std::size_t>(value) > cap ? static_cast<int>(cap) : value;
}

// Formats conversion `s` with the runtime: its flags, width and precision,
// the length modifier `length` and the argument `value`. The precision is cut
// to `precision_cap` and the width to what can still show in the room left,
// given that the conversion prints at most `longest` characters besides its
// precision and padding: the characters that fit are the same.
template <typename Char, typename Store, typename... Value>
void delegate(output<Char, Store>& out, const printf_directive& s, const char* length,
              std::size_t precision_cap, std::size_t longest, Value... value) {
  const std::size_t room = out.room() < 1024 ? out.room() : 1024;
  if (room == 0) return;
  int precision = s.precision;
  int width = s.width;
  if (precision >= 0 && static_cast<std::size_t>(precision) > precision_cap) {
    // The text grows with the precision: a width beyond it shrinks alike,
    // so the padding stays what it was.
    precision = static_cast<int>(precision_cap);
    if (width > s.precision) {
      width -= s.precision - precision;
    } else if (width > precision) {
      width = precision;
    }
  }
  const std::size_t precision_size = precision > 0 ? static_cast<std::size_t>(precision) : 0;
  width = capped(width, room + precision_size + longest);

  Char conversion[48];
  std::size_t n = 0;
  conversion[n++] = '%';
  if (s.left) conversion[n++] = '-';
  if (s.plus) conversion[n++] = '+';
  if (s.space) conversion[n++] = ' ';
  if (s.alternate) conversion[n++] = '#';
  if (s.zero) conversion[n++] = '0';
  if (s.grouping) conversion[n++] = '\'';
  Char number[12];
  if (width >= 0) {
    Char* first = decimal_digits(static_cast<unsigned>(width), number + 12);
    while (first != number + 12) conversion[n++] = *first++;
  }
  if (precision >= 0) {
    conversion[n++] = '.';
    Char* first = decimal_digits(static_cast<unsigned>(precision), number + 12);
    while (first != number + 12) conversion[n++] = *first++;
  }
  while (*length != 0) conversion[n++] = static_cast<Char>(*length++);
  conversion[n++] = static_cast<Char>(s.conversion);
  conversion[n] = 0;

  Char buffer[1025];
  buffer[0] = 0;
  runtime(buffer, room, conversion, value...);
  out.text(buffer, length_of(buffer, room));
}

// --- markers -----------------------------------------------------------------

const char* kind_name(printf_kind k) {
  switch (k) {
    case printf_kind::int_value:
      return "int";
    case printf_kind::unsigned_value:
      return "unsigned";
    case printf_kind::long_value:
      return "long";
    case printf_kind::unsigned_long_value:
      return "unsigned long";
    case printf_kind::long_long_value:
      return "long long";
    case printf_kind::unsigned_long_long_value:
      return "unsigned long long";
    case printf_kind::double_value:
      return "double";
    case printf_kind::long_double_value:
      return "long double";
    case printf_kind::narrow_string:
      return "char*";
    case printf_kind::wide_string:
      return "wchar_t*";
    case printf_kind::narrow_object:
      return "string";
    case printf_kind::wide_object:
      return "wstring";
    case printf_kind::pointer:
      return "void*";
    case printf_kind::null_pointer:
      return "nullptr";
    default:
      return "?";
  }
}

template <typename Char, typename Store>
void put_text_arg(output<Char, Store>& out, const printf_arg& a, std::size_t most);

// "%!d(char*=oops)": the conversion's letter, the argument's type and value.
template <typename Char, typename Store>
void put_marker(output<Char, Store>& out, char conversion, const printf_arg& a) {
  out.ascii("%!");
  out.put(static_cast<Char>(conversion));
  out.put('(');
  if (a.kind == printf_kind::missing) {
    out.ascii("missing)");
    return;
  }
  if (a.kind == printf_kind::other) {
    out.ascii("?)");
    return;
  }
  out.ascii(kind_name(a.kind));
  out.put('=');
  printf_directive plain;
  switch (a.kind) {
    case printf_kind::double_value:
      plain.conversion = 'g';
      delegate(out, plain, "", 0, 64, a.floating);
      break;
    case printf_kind::long_double_value:
      plain.conversion = 'g';
      delegate(out, plain, "L", 0, 64, a.long_floating);
      break;
    case printf_kind::pointer:
    case printf_kind::null_pointer:
      plain.conversion = 'p';
      delegate(out, plain, "", 0, 64, a.pointer);
      break;
    case printf_kind::narrow_string:
    case printf_kind::wide_string:
    case printf_kind::narrow_object:
    case printf_kind::wide_object:
      put_text_arg(out, a, no_size);
      break;
    default: {
      plain.conversion = is_signed_kind(a.kind) ? 'd' : 'u';
      unsigned long long magnitude;
      bool negative;
      integer_value(plain, a, magnitude, negative);
      put_integer(out, plain, magnitude, negative);
      break;
    }
  }
  out.put(')');
}

// --- strings -----------------------------------------------------------------

struct text_view {
  const void* data;  // null for a null pointer
  std::size_t size;  // no_size: up to the first zero
  bool wide;
};

text_view text_of(const printf_arg& a) {
  switch (a.kind) {
    case printf_kind::narrow_string:
      return {a.pointer, no_size, false};
    case printf_kind::wide_string:
      return {a.pointer, no_size, true};
    case printf_kind::narrow_object:
      return {a.text.data, a.text.size, false};
    case printf_kind::wide_object:
      return {a.text.data, a.text.size, true};
    default:
      return {nullptr, no_size, false};
  }
}

std::size_t text_length(const text_view& t, std::size_t most) {
  if (t.size < most) most = t.size;
  return t.wide ? length_of(static_cast<const wchar_t*>(t.data), most)
                : length_of(static_cast<const char*>(t.data), most);
}

// Text of the format's own character type, or converted from the other one
// as the library converts narrow text.
template <typename Char, typename Store>
void put_converted(output<Char, Store>& out, const text_view& t, std::size_t length) {
  if (t.wide == (sizeof(Char) != 1)) {
    out.text(static_cast<const Char*>(t.data), length);
  } else if (t.wide) {
    const std::string narrow =
        platform::wide_to_narrow(static_cast<const wchar_t*>(t.data), length);
    for (char c : narrow) out.put(static_cast<Char>(c));
  } else {
    const std::wstring wide = platform::narrow_to_wide(static_cast<const char*>(t.data), length);
    for (wchar_t c : wide) out.put(static_cast<Char>(c));
  }
}

template <typename Char, typename Store>
void put_text_arg(output<Char, Store>& out, const printf_arg& a, std::size_t most) {
  const text_view t = text_of(a);
  if (t.data == nullptr) {
    out.ascii("(null)");
    return;
  }
  put_converted(out, t, text_length(t, most));
}

const char null_text[] = "(null)";
const wchar_t wide_null_text[] = L"(null)";
inline const char* null_of(char*) { return null_text; }
inline const wchar_t* null_of(wchar_t*) { return wide_null_text; }

template <typename Char, typename Store>
void put_string(output<Char, Store>& out, const printf_directive& s, const printf_arg& a,
                bool plain) {
  const bool wide_format = sizeof(Char) != 1;
  text_view t = text_of(a);
  if (t.data == nullptr) t = {null_of(static_cast<Char*>(nullptr)), no_size, wide_format};
  const std::size_t room = out.room();
  if (t.wide == wide_format && !s.zero) {
    // Own characters: the width and precision count them. The length is
    // needed up to the width or the room, whichever is larger.
    const std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
    std::size_t most = s.precision >= 0 ? static_cast<std::size_t>(s.precision) : no_size;
    const std::size_t needed = width > room ? width : room;
    if (most > needed) most = needed;
    const std::size_t length = text_length(t, most);
    const std::size_t pad = width > length ? width - length : 0;
    if (!s.left) out.fill(' ', pad);
    out.text(static_cast<const Char*>(t.data), length);
    if (s.left) out.fill(' ', pad);
    return;
  }
  if (t.wide != wide_format && plain) {
    put_converted(out, t, text_length(t, no_size));
    return;
  }
  // The runtime converts, or zero-pads: with an explicit length modifier for
  // the argument's character type, and a precision that keeps a text
  // without terminator (a string view) in bounds.
  const std::size_t bound = 16 * room + 64;
  std::size_t length = text_length(t, t.size < bound ? t.size : bound);
  printf_directive e = s;
  if (t.size != no_size && (e.precision < 0 || static_cast<std::size_t>(e.precision) > length)) {
    e.precision = static_cast<int>(length);
  }
  e.conversion = 's';
  delegate(out, e, t.wide ? "l" : "h", bound, t.wide ? 16 * length : length, t.data);
}

// --- characters --------------------------------------------------------------

template <typename Char, typename Store>
void put_character(output<Char, Store>& out, const printf_directive& s, const printf_arg& a) {
  const int value = static_cast<int>(static_cast<unsigned>(a.integer & 0xFFFFFFFFu));
  const bool own = sizeof(Char) == 1 && s.conversion == 'c' && s.length != detail::length_l &&
                   s.length != detail::length_w && !s.zero;
  const std::size_t width = s.width > 1 ? static_cast<std::size_t>(s.width) - 1 : 0;
  if (own || value == 0) {
    // A zero character ends the message, after any padding in front.
    if (!s.left) out.fill(' ', width);
    out.put(static_cast<Char>(static_cast<unsigned char>(value)));
    if (value != 0 && s.left) out.fill(' ', width);
    return;
  }
  printf_directive e = s;
  e.precision = -1;
  const char* length = s.length == detail::length_l || s.length == detail::length_w ? "l"
                       : s.length == detail::length_h && sizeof(Char) != 1          ? "h"
                                                                                    : "";
  delegate(out, e, length, 0, 16, value);
}

// --- arguments ---------------------------------------------------------------

const printf_arg missing_arg = [] {
  printf_arg a;
  a.kind = printf_kind::missing;
  a.integer = 0;
  return a;
}();

class array_source {
 public:
  explicit array_source(const printf_args& args) : args_(args) {}
  static constexpr bool positions = true;

  const printf_arg& star(int position) { return at(position); }
  const printf_arg& value(const printf_directive& s, bool) { return at(s.position); }
  // The argument of a plain "%d", "%s" without flags.
  const printf_arg& next() { return at(0); }

 private:
  const printf_arg& at(int position) {
    const std::size_t index = position > 0 ? static_cast<std::size_t>(position - 1) : next_++;
    return index < args_.count ? args_.items[index] : missing_arg;
  }
  printf_args args_;
  std::size_t next_ = 0;
};

// Reads each argument as its conversion says, as printf does.
class va_source {
 public:
  explicit va_source(va_list args) { va_copy(args_, args); }
  ~va_source() { va_end(args_); }
  va_source(const va_source&) = delete;
  va_source& operator=(const va_source&) = delete;
  static constexpr bool positions = false;

  const printf_arg& star(int) { return keep(va_arg(args_, int)); }
  const printf_arg& next() { return keep(va_arg(args_, int)); }

  const printf_arg& value(const printf_directive& s, bool wide_format) {
    using detail::printf_length;
    const printf_length length = s.length;
    switch (s.kind) {
      case detail::class_integer: {
        const bool is_signed = s.conversion == 'd' || s.conversion == 'i';
        switch (length) {
          case detail::length_l:
            return is_signed ? keep(va_arg(args_, long)) : keep(va_arg(args_, unsigned long));
          case detail::length_ll:
          case detail::length_i64:
          case detail::length_big_l:
            return is_signed ? keep(va_arg(args_, long long))
                             : keep(va_arg(args_, unsigned long long));
          case detail::length_j:
            return is_signed ? keep(va_arg(args_, std::intmax_t))
                             : keep(va_arg(args_, std::uintmax_t));
          case detail::length_z:
          case detail::length_i:
            return is_signed ? keep(va_arg(args_, std::make_signed<std::size_t>::type))
                             : keep(va_arg(args_, std::size_t));
          case detail::length_t:
            return is_signed ? keep(va_arg(args_, std::ptrdiff_t))
                             : keep(va_arg(args_, std::make_unsigned<std::ptrdiff_t>::type));
          default:
            return is_signed ? keep(va_arg(args_, int)) : keep(va_arg(args_, unsigned));
        }
      }
      case detail::class_floating:
        if (length == detail::length_big_l) return keep(va_arg(args_, long double));
        return keep(va_arg(args_, double));
      case detail::class_character:
        return keep(va_arg(args_, int));
      case detail::class_string: {
        bool wide;
        if (length == detail::length_l || length == detail::length_w) {
          wide = true;
        } else if (length == detail::length_h) {
          wide = false;
        } else if (!wide_format) {
          wide = s.conversion == 'S';
        } else if (is_plain(s)) {
          wide = true;  // read as "%ls"
        } else {
          wide = (s.conversion == 'S') == platform::wide_format_s_is_narrow();
        }
        if (wide) return keep(va_arg(args_, const wchar_t*));
        return keep(va_arg(args_, const char*));
      }
      case detail::class_pointer:
      case detail::class_count:
        return keep(va_arg(args_, const void*));
      default:
        return missing_arg;
    }
  }

  static bool is_plain(const printf_directive& s) { return s.size == 2; }

 private:
  template <typename T>
  const printf_arg& keep(T value) {
    last_ = make_printf_arg(value);
    return last_;
  }
  va_list args_;
  printf_arg last_;
};

// --- the formatter -----------------------------------------------------------

template <typename Char>
bool holds_count(const Char* p) {
  for (; *p != 0; ++p) {
    if (*p != '%') continue;
    const printf_directive s = detail::parse_printf_directive(p);
    if (s.kind == detail::class_count) return true;
    p += s.size - 1;
    if (*p == 0) break;
  }
  return false;
}

// A "*" width or precision, which keeps its sign.
int star_value(const printf_arg& a) {
  const unsigned long long bound = static_cast<unsigned long long>(detail::printf_number_bound);
  if (!is_signed_kind(a.kind) && a.integer > bound) return detail::printf_number_bound;
  const long long v = static_cast<long long>(a.integer);
  if (v > detail::printf_number_bound) return detail::printf_number_bound;
  if (v < -detail::printf_number_bound) return -detail::printf_number_bound;
  return static_cast<int>(v);
}

// Returns false when the C-variadic source meets an argument position.
template <typename Char, typename Store, typename Source>
NOLT_HOT bool format_all(output<Char, Store>& out, const Char* format, Source& source) {
  const bool wide_format = sizeof(Char) != 1;
  const Char* p = format;
  while (*p != 0) {
    if (out.room() == 0) {
      // Nothing more shows; only a "%n" still changes the message.
      if (holds_count(p)) out.clear();
      return true;
    }
    if (*p != '%') {
      p = out.literal(p);
      continue;
    }
    // "%%" and a plain "%d": no parsing.
    if (p[1] == '%') {
      out.put('%');
      p += 2;
      // The wide forms format as if every "%s" pair were "%ls", the one in
      // "%%s" too, which therefore prints "%ls".
      if (wide_format && *p == 's') out.put('l');
      continue;
    }
    if (p[1] == 'd' || p[1] == 'i') {
      const printf_arg& a = source.next();
      if (a.kind == printf_kind::int_value) {
        const int value = static_cast<int>(static_cast<unsigned>(a.integer & 0xFFFFFFFFu));
        put_int(out, value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value),
                value < 0);
        p += 2;
        continue;
      }
      printf_directive s = detail::parse_printf_directive(p);
      p += s.size;
      if (!detail::printf_takes(s.kind, a.kind)) {
        put_marker(out, s.conversion, a);
      } else {
        unsigned long long magnitude;
        bool negative;
        integer_value(s, a, magnitude, negative);
        put_integer(out, s, magnitude, negative);
      }
      continue;
    }
    const printf_directive s = detail::parse_printf_directive(p);
    p += s.size;
    if (!Source::positions &&
        (s.position != 0 || s.width_position != 0 || s.precision_position != 0)) {
      return false;
    }
    switch (s.kind) {
      case detail::class_percent:
        // "%5%" and the like, which the runtimes print as "%".
        out.put('%');
        if (wide_format && *p == 's') out.put('l');
        continue;
      case detail::class_unknown:
        // Printed as written; a "%" at the end prints nothing.
        if (s.conversion != 0) out.text(p - s.size, s.size);
        continue;
      case detail::class_error_text:
        delegate(out, s, "", 4096, 4096, 0);
        continue;
      default:
        break;
    }
    printf_directive e = s;
    e.width_star = e.precision_star = false;
    bool bad_star = false;
    printf_arg star{};
    if (s.width_star) {
      const printf_arg& w = source.star(s.width_position);
      if (detail::printf_is_integer(w.kind)) {
        const int v = star_value(w);
        e.width = v < 0 ? -v : v;
        if (v < 0) e.left = true;
      } else {
        bad_star = true;
        star = w;
      }
    }
    if (s.precision_star) {
      const printf_arg& w = source.star(s.precision_position);
      if (detail::printf_is_integer(w.kind)) {
        const int v = star_value(w);
        e.precision = v < 0 ? -1 : v;
      } else if (!bad_star) {
        bad_star = true;
        star = w;
      }
    }
    const printf_arg& a = source.value(s, wide_format);
    if (s.kind == detail::class_count) {
      out.clear();
      return true;
    }
    if (bad_star) {
      put_marker(out, '*', star);
      continue;
    }
    const bool null_string =
        s.kind == detail::class_string && (a.kind == printf_kind::pointer) && a.pointer == nullptr;
    if (!detail::printf_takes(s.kind, a.kind) && !null_string) {
      put_marker(out, s.conversion, a);
      continue;
    }
    switch (s.kind) {
      case detail::class_integer: {
        unsigned long long magnitude;
        bool negative;
        integer_value(e, a, magnitude, negative);
        // Where glibc and the Windows runtime differ, the runtime decides:
        // "0" with a precision, "%#.0o" of 0, "hh" and "'".
        const bool runtime_decides =
            (e.zero && e.precision >= 0) || e.length == detail::length_hh || e.grouping ||
            (e.alternate && e.conversion == 'o' && e.precision == 0 && magnitude == 0);
        if (!runtime_decides) {
          put_integer(out, e, magnitude, negative);
        } else if (e.length == detail::length_hh) {
          delegate(out, e, "hh", out.room() + 32, 32,
                   static_cast<int>(static_cast<unsigned>(a.integer & 0xFFFFFFFFu)));
        } else {
          const unsigned long long bits = negative ? 0ULL - magnitude : magnitude;
          delegate(out, e, "ll", out.room() + 32, 32, bits);
        }
        break;
      }
      case detail::class_floating:
        if (a.kind == printf_kind::long_double_value) {
          delegate(out, e, "L", 20000, 5000 + 32, a.long_floating);
        } else {
          delegate(out, e, "", 20000, 5000 + 32, a.floating);
        }
        break;
      case detail::class_character:
        put_character(out, e, a);
        break;
      case detail::class_string:
        put_string(out, e, a, s.size == 2);
        break;
      case detail::class_pointer:
        delegate(out, e, "", out.room() + 32, 32, a.pointer);
        break;
      default:
        break;
    }
  }
  return true;
}

template <typename Char, typename Store>
std::size_t format_typed(Store* out, std::size_t limit, const Char* format, const printf_args& args,
                         bool* no_line_feed = nullptr) {
  if (format == nullptr) return 0;
  output<Char, Store> o(out, limit);
  array_source source(args);
  format_all(o, format, source);
  if (no_line_feed != nullptr) *no_line_feed = o.no_line_feed();
  return o.size();
}

// A format with argument positions ("%2$s %1$d"): the types each position
// takes come from the whole format first, then the arguments are read in
// position order, as glibc reads them. Reading stops at a position no
// conversion names, whose type is unknown: from there on the arguments are
// missing.
const std::size_t max_positions = 64;

template <typename Char>
std::size_t read_positional(const Char* format, va_list args, printf_arg* items) {
  printf_directive directives[max_positions];
  bool named[max_positions] = {};
  auto name = [&](int position, const printf_directive& s) {
    if (position <= 0 || static_cast<std::size_t>(position) > max_positions) return;
    directives[position - 1] = s;
    named[position - 1] = true;
  };
  printf_directive star;
  star.kind = detail::class_integer;
  star.conversion = 'd';
  for (const Char* p = format; *p != 0;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    const printf_directive s = detail::parse_printf_directive(p);
    p += s.size;
    if (s.width_star) name(s.width_position, star);
    if (s.precision_star) name(s.precision_position, star);
    if (s.kind != detail::class_percent && s.kind != detail::class_error_text &&
        s.kind != detail::class_unknown) {
      name(s.position, s);
    }
  }
  va_source source(args);
  std::size_t count = 0;
  while (count < max_positions && named[count]) {
    items[count] = source.value(directives[count], sizeof(Char) != 1);
    ++count;
  }
  return count;
}

template <typename Char, typename Store>
std::size_t format_variadic(Store* out, std::size_t limit, const Char* format, va_list args) {
  if (format == nullptr) return 0;
  {
    output<Char, Store> o(out, limit);
    va_source source(args);
    if (format_all(o, format, source)) return o.size();
  }
  printf_arg items[max_positions];
  const std::size_t count = read_positional(format, args, items);
  return format_typed(out, limit, format, printf_args{items, count});
}

}  // namespace

NOLT_HOT std::size_t format_message(char* out, std::size_t limit, const char* format,
                                    const printf_args& args) {
  return format_typed(out, limit, format, args);
}

std::size_t format_message(wchar_t* out, std::size_t limit, const wchar_t* format,
                           const printf_args& args) {
  return format_typed(out, limit, format, args);
}

NOLT_HOT std::size_t format_message_narrowed(char* out, std::size_t limit, const wchar_t* format,
                                             const printf_args& args, bool* no_line_feed) {
  if (no_line_feed != nullptr) *no_line_feed = true;
  return format_typed(out, limit, format, args, no_line_feed);
}

std::size_t format_message(char* out, std::size_t limit, const char* format, va_list args) {
  return format_variadic(out, limit, format, args);
}

std::size_t format_message(wchar_t* out, std::size_t limit, const wchar_t* format, va_list args) {
  return format_variadic(out, limit, format, args);
}

std::size_t format_message_narrowed(char* out, std::size_t limit, const wchar_t* format,
                                    va_list args) {
  return format_variadic(out, limit, format, args);
}

}  // namespace nolt
