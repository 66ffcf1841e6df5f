#ifndef NOLT_PRINTF_ARGS_H_
#define NOLT_PRINTF_ARGS_H_

// The typed arguments of the library's printf-style calls. The inline
// templates of lines.h and clog.h turn each argument into a tagged value,
// so the formatter reads every argument as what it is, never as what the
// format says it should be:
//
//   - integer conversions (d i u o x X) take any integer type, bool, a
//     character type or an enumeration, at the size it has ("%d" of a long
//     long prints its whole value; "h" and "hh" still narrow);
//   - "%c" takes any integer type; floating conversions (f F e E g G a A)
//     take float, double and long double;
//   - string conversions (s S, with any length modifier) take char*,
//     wchar_t*, std::string, std::wstring and their string views; a
//     string of the other character type is converted (a narrow string in a
//     wide format is decoded as the library's narrow text is), and a null
//     pointer or nullptr prints "(null)";
//   - "%p" takes any pointer and nullptr.
// Any other pairing, and a missing argument, prints a marker in place of
// that one conversion and formats the rest: "%!d(char*=oops)",
// "%!s(int=42)", "%!d(missing)", "%!d(?)" for a class type. Extra arguments
// are ignored, as printf ignores them. The templates take their arguments
// by value, as a C-variadic call does: a std::string is copied (pass
// c_str() to avoid the copy).
//
// Under C++20, with a compiler that has consteval, a format given as a string
// literal is checked at compile time: a literal whose conversions cannot take
// the argument types (a call that would print a marker) does not compile. A
// format in a pointer is checked while formatting. Define
// NOLT_NO_FORMAT_CHECK to turn the compile-time check off (it needs every
// array given as the format to be a constant expression).
//
// Thread safety: everything here is a pure function. Nothing throws.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include <nolt/export.h>

// Lets GCC and Clang check a literal format given to a C-variadic function
// (-Wformat); the arguments are the 1-based positions of the format and of
// the first argument.
#if defined(__GNUC__)
#  define NOLT_PRINTF_FUNCTION(format_index, first_index) \
    __attribute__((format(printf, format_index, first_index)))
#else
#  define NOLT_PRINTF_FUNCTION(format_index, first_index)
#endif

// The MSVC annotation of a printf-style format parameter (checked by /analyze).
#if defined(_MSC_VER)
#  include <sal.h>
#  define NOLT_PRINTF_STRING _Printf_format_string_
#else
#  define NOLT_PRINTF_STRING
#endif

namespace nolt {

// What one argument is.
enum class printf_kind : unsigned char {
  missing,
  int_value,
  unsigned_value,
  long_value,
  unsigned_long_value,
  long_long_value,
  unsigned_long_long_value,
  double_value,
  long_double_value,
  narrow_string,  // char*, signed char*, unsigned char*
  wide_string,    // wchar_t*
  narrow_object,  // std::string, std::string_view
  wide_object,    // std::wstring, std::wstring_view
  pointer,        // any other pointer
  null_pointer,   // nullptr
  other,
};

// One argument: its kind and its value. Integers keep their bits, sign
// extended for the signed kinds; string objects keep their data and size.
struct printf_text {
  const void* data;
  std::size_t size;
};

struct printf_arg {
  printf_kind kind;
  union {
    unsigned long long integer;
    double floating;
    long double long_floating;
    const void* pointer;
    printf_text text;
  };
};

// The arguments of one call.
struct printf_args {
  const printf_arg* items;
  std::size_t count;
};

namespace detail {

// The length of the array of a call's `count` tagged arguments: one more
// element only when there are none. (An element that no argument fills is
// value-initialised, and the compiler then clears the whole array first, on
// every call.)
constexpr std::size_t printf_arg_slots(std::size_t count) { return count > 0 ? count : 1; }

template <typename T>
struct is_char_pointer_target
    : std::integral_constant<bool, std::is_same<T, char>::value ||
                                       std::is_same<T, signed char>::value ||
                                       std::is_same<T, unsigned char>::value> {};

// The integer type `T` (integral or enumeration) has in a C-variadic call.
template <typename T, bool = std::is_enum<T>::value>
struct promoted {
  using type = decltype(+T());
};
template <typename T>
struct promoted<T, true> {
  using type = decltype(+typename std::underlying_type<T>::type());
};

template <typename P>
constexpr printf_kind integer_kind() {
  if (std::is_same<P, int>::value) return printf_kind::int_value;
  if (std::is_same<P, unsigned>::value) return printf_kind::unsigned_value;
  if (std::is_same<P, long>::value) return printf_kind::long_value;
  if (std::is_same<P, unsigned long>::value) return printf_kind::unsigned_long_value;
  if (std::is_same<P, long long>::value) return printf_kind::long_long_value;
  if (std::is_same<P, unsigned long long>::value) return printf_kind::unsigned_long_long_value;
  return printf_kind::other;
}

}  // namespace detail

// The kind of an argument of type `T` (references, cv and arrays decayed).
template <typename T>
constexpr printf_kind printf_kind_of() {
  using U = typename std::decay<T>::type;
  if constexpr (std::is_same<U, bool>::value || std::is_integral<U>::value ||
                std::is_enum<U>::value) {
    return detail::integer_kind<typename detail::promoted<U>::type>();
  } else if constexpr (std::is_same<U, float>::value || std::is_same<U, double>::value) {
    return printf_kind::double_value;
  } else if constexpr (std::is_same<U, long double>::value) {
    return printf_kind::long_double_value;
  } else if constexpr (std::is_same<U, std::nullptr_t>::value) {
    return printf_kind::null_pointer;
  } else if constexpr (std::is_pointer<U>::value) {
    using target = typename std::remove_cv<typename std::remove_pointer<U>::type>::type;
    if constexpr (detail::is_char_pointer_target<target>::value) {
      return printf_kind::narrow_string;
    } else if constexpr (std::is_same<target, wchar_t>::value) {
      return printf_kind::wide_string;
    } else {
      return printf_kind::pointer;
    }
  } else if constexpr (std::is_same<U, std::string>::value ||
                       std::is_same<U, std::string_view>::value) {
    return printf_kind::narrow_object;
  } else if constexpr (std::is_same<U, std::wstring>::value ||
                       std::is_same<U, std::wstring_view>::value) {
    return printf_kind::wide_object;
  } else {
    return printf_kind::other;
  }
}

// The tagged value of one argument.
template <typename T>
printf_arg make_printf_arg(const T& value) noexcept {
  using U = typename std::decay<T>::type;
  printf_arg a;
  a.kind = printf_kind_of<T>();
  if constexpr (std::is_same<U, bool>::value || std::is_integral<U>::value ||
                std::is_enum<U>::value) {
    using P = typename detail::promoted<U>::type;
    if constexpr (std::is_signed<P>::value) {
      a.integer = static_cast<unsigned long long>(static_cast<long long>(static_cast<P>(value)));
    } else {
      a.integer = static_cast<unsigned long long>(static_cast<P>(value));
    }
  } else if constexpr (std::is_same<U, float>::value || std::is_same<U, double>::value) {
    a.floating = static_cast<double>(value);
  } else if constexpr (std::is_same<U, long double>::value) {
    a.long_floating = value;
  } else if constexpr (std::is_same<U, std::nullptr_t>::value) {
    a.pointer = nullptr;
  } else if constexpr (std::is_pointer<U>::value) {
    if constexpr (std::is_function<typename std::remove_pointer<U>::type>::value) {
      a.pointer = reinterpret_cast<const void*>(value);
    } else {
      const volatile void* p = value;
      a.pointer = const_cast<const void*>(p);
    }
  } else if constexpr (printf_kind_of<T>() == printf_kind::narrow_object ||
                       printf_kind_of<T>() == printf_kind::wide_object) {
    a.text.data = value.data();
    a.text.size = value.size();
  } else {
    a.pointer = nullptr;
  }
  return a;
}

namespace detail {

// Length modifiers of both C runtimes ("I", "I32", "I64" and "w" are the
// Windows runtime's, "q" and "Z" glibc's).
enum printf_length : unsigned char {
  length_none,
  length_hh,
  length_h,
  length_l,
  length_ll,
  length_j,
  length_z,
  length_t,
  length_big_l,  // "L"
  length_i32,    // "I32"
  length_i64,    // "I64", "q"
  length_i,      // "I", "Z": size_t
  length_w,      // "w": wide character or string
};

// What a conversion prints.
enum printf_class : unsigned char {
  class_integer,     // d i u o x X
  class_floating,    // f F e E g G a A
  class_character,   // c C
  class_string,      // s S
  class_pointer,     // p
  class_count,       // n: never honoured
  class_percent,     // a conversion ending in "%"
  class_error_text,  // m: glibc's errno text
  class_unknown,     // anything else, or the end of the format
};

// One conversion: the text from "%" up to and including its letter. Widths
// and precisions saturate at a large bound; positions are 1-based, 0 none.
struct printf_directive {
  bool left = false;       // '-'
  bool plus = false;       // '+'
  bool space = false;      // ' '
  bool alternate = false;  // '#'
  bool zero = false;       // '0'
  bool grouping = false;   // '\''
  int width = -1;          // -1 none
  int precision = -1;      // -1 none
  bool width_star = false;
  bool precision_star = false;
  int position = 0;  // "%N$"
  int width_position = 0;
  int precision_position = 0;
  printf_length length = length_none;
  char conversion = 0;  // the letter; 0 at the end of the format, '?' if not ASCII
  printf_class kind = class_unknown;
  std::size_t size = 0;  // characters from '%' to the end of the conversion
};

constexpr int printf_number_bound = 0x7FFFFFFF / 10 - 10;

template <typename Char>
constexpr int read_printf_number(const Char* p, std::size_t& i) {
  int value = 0;
  while (p[i] >= '0' && p[i] <= '9') {
    if (value < printf_number_bound) value = value * 10 + static_cast<int>(p[i] - '0');
    ++i;
  }
  return value;
}

// "N$" at p[i], consumed when present; 0 otherwise.
template <typename Char>
constexpr int read_printf_position(const Char* p, std::size_t& i) {
  std::size_t j = i;
  if (p[j] < '1' || p[j] > '9') return 0;
  const int n = read_printf_number(p, j);
  if (p[j] != '$') return 0;
  i = j + 1;
  return n;
}

constexpr printf_class printf_class_of(char c) {
  switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return class_integer;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return class_floating;
    case 'c':
    case 'C':
      return class_character;
    case 's':
    case 'S':
      return class_string;
    case 'p':
      return class_pointer;
    case 'n':
      return class_count;
    case '%':
      return class_percent;
    case 'm':
      return class_error_text;
    default:
      return class_unknown;
  }
}

// Parses the conversion whose "%" is at `p` (zero-terminated).
template <typename Char>
constexpr printf_directive parse_printf_directive(const Char* p) {
  printf_directive s;
  std::size_t i = 1;
  s.position = read_printf_position(p, i);
  for (;; ++i) {
    const Char c = p[i];
    if (c == '-') {
      s.left = true;
    } else if (c == '+') {
      s.plus = true;
    } else if (c == ' ') {
      s.space = true;
    } else if (c == '#') {
      s.alternate = true;
    } else if (c == '0') {
      s.zero = true;
    } else if (c == '\'') {
      s.grouping = true;
    } else {
      break;
    }
  }
  if (p[i] == '*') {
    ++i;
    s.width_star = true;
    s.width_position = read_printf_position(p, i);
  } else if (p[i] >= '1' && p[i] <= '9') {
    s.width = read_printf_number(p, i);
  }
  if (p[i] == '.') {
    ++i;
    if (p[i] == '*') {
      ++i;
      s.precision_star = true;
      s.precision_position = read_printf_position(p, i);
    } else {
      s.precision = read_printf_number(p, i);
    }
  }
  switch (p[i]) {
    case 'h':
      ++i;
      s.length = length_h;
      if (p[i] == 'h') {
        ++i;
        s.length = length_hh;
      }
      break;
    case 'l':
      ++i;
      s.length = length_l;
      if (p[i] == 'l') {
        ++i;
        s.length = length_ll;
      }
      break;
    case 'j':
      ++i;
      s.length = length_j;
      break;
    case 'z':
      ++i;
      s.length = length_z;
      break;
    case 'Z':
      ++i;
      s.length = length_i;
      break;
    case 't':
      ++i;
      s.length = length_t;
      break;
    case 'L':
      ++i;
      s.length = length_big_l;
      break;
    case 'q':
      ++i;
      s.length = length_i64;
      break;
    case 'w':
      ++i;
      s.length = length_w;
      break;
    case 'I':
      ++i;
      s.length = length_i;
      if (p[i] == '6' && p[i + 1] == '4') {
        i += 2;
        s.length = length_i64;
      } else if (p[i] == '3' && p[i + 1] == '2') {
        i += 2;
        s.length = length_i32;
      }
      break;
    default:
      break;
  }
  const Char c = p[i];
  if (c == 0) {
    s.conversion = 0;
    s.size = i;
    return s;
  }
  s.conversion = c > 0 && c < 0x7F ? static_cast<char>(c) : '?';
  s.kind = printf_class_of(s.conversion);
  s.size = i + 1;
  return s;
}

// Whether a conversion of class `c` prints an argument of kind `k` (as the
// value it is) rather than a marker. A null pointer of any pointer kind
// also prints as "(null)" for a string conversion; the compile-time check
// cannot know that and takes only nullptr.
constexpr bool printf_takes(printf_class c, printf_kind k) {
  const bool integer = k >= printf_kind::int_value && k <= printf_kind::unsigned_long_long_value;
  switch (c) {
    case class_integer:
    case class_character:
      return integer;
    case class_floating:
      return k == printf_kind::double_value || k == printf_kind::long_double_value;
    case class_string:
      return (k >= printf_kind::narrow_string && k <= printf_kind::wide_object) ||
             k == printf_kind::null_pointer;
    case class_pointer:
      return k == printf_kind::narrow_string || k == printf_kind::wide_string ||
             k == printf_kind::pointer || k == printf_kind::null_pointer;
    case class_count:
      return k != printf_kind::missing;
    default:
      return true;
  }
}

constexpr bool printf_is_integer(printf_kind k) {
  return k >= printf_kind::int_value && k <= printf_kind::unsigned_long_long_value;
}

// Whether every conversion of `format` takes its argument among `kinds`.
template <typename Char>
constexpr bool printf_format_fits(const Char* format, const printf_kind* kinds, std::size_t count) {
  std::size_t next = 0;
  auto take = [&](int position) -> printf_kind {
    const std::size_t index = position > 0 ? static_cast<std::size_t>(position - 1) : next++;
    return index < count ? kinds[index] : printf_kind::missing;
  };
  for (const Char* p = format; *p != 0;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    const printf_directive s = parse_printf_directive(p);
    p += s.size;
    if (s.kind == class_percent || s.kind == class_error_text || s.kind == class_unknown) {
      continue;
    }
    if (s.width_star && !printf_is_integer(take(s.width_position))) return false;
    if (s.precision_star && !printf_is_integer(take(s.precision_position))) return false;
    if (!printf_takes(s.kind, take(s.position))) return false;
  }
  return true;
}

// Called only when a literal format does not fit its arguments: not a
// constant expression, so the call does not compile.
inline void printf_format_does_not_fit_its_arguments() {}

}  // namespace detail

#if defined(__cpp_consteval) && __cpp_consteval >= 201811L && !defined(NOLT_NO_FORMAT_CHECK)
#  define NOLT_PRINTF_CHECKED 1

// A format checked against `Args` at compile time when it is a string
// literal (or any constant array), and at formatting time when it is a
// pointer.
template <typename Char, typename... Args>
class basic_printf_format {
 public:
  template <std::size_t N>
  consteval basic_printf_format(const Char (&format)[N]) : text(format) {
    constexpr printf_kind kinds[] = {printf_kind_of<Args>()..., printf_kind::missing};
    if (!detail::printf_format_fits(format, kinds, sizeof...(Args))) {
      detail::printf_format_does_not_fit_its_arguments();
    }
  }
  template <typename P,
            typename = typename std::enable_if<std::is_convertible<const P&, const Char*>::value &&
                                               !std::is_array<P>::value>::type>
  basic_printf_format(const P& format) : text(format) {}

  const Char* get() const { return text; }

 private:
  const Char* text;
};

template <typename T>
struct printf_identity {
  using type = T;
};
template <typename... Args>
using printf_format = basic_printf_format<char, typename printf_identity<Args>::type...>;
template <typename... Args>
using wprintf_format = basic_printf_format<wchar_t, typename printf_identity<Args>::type...>;
#endif

}  // namespace nolt

#endif  // NOLT_PRINTF_ARGS_H_
