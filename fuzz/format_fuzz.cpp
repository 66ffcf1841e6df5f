// Fuzzed printf-style formats through nolt_string (narrow and wide) and
// CLog's printf-style methods. Most conversions get an argument of the
// matching type, and the message is then compared with the C library's own
// formatting, cut where the library documents its limits. Some get an
// argument of another type, or none: the call must then finish within the
// limits without reading memory it should not (the sanitizers watch).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <nolt/clog.h>
#include <nolt/lines.h>
#include "format/text_convert.h"

#include "../tests/support/wide_rewrite.h"
#include "line_shape.h"

namespace {

using nolt_fuzz::check;
using nolt_fuzz::check_prefix;

// Turns fuzzer bytes into a printf format with matching or deliberately wrong arguments, makes one
// library call and aborts if the line breaks a rule. build() recurses at most three levels deep:
// each level adds literal text, then picks a conversion and appends its argument to a parameter
// pack, which keeps the argument types known at compile time. finish() hands the pack to a
// finish_call() overload, which checks prefix and length and compares the message with reference()
// unless has_n or mismatched is set. The session carries the format, the string storage and those
// flags through the recursion.
const int sentinel_value = 0x5eed;
// Leaves ample room for every compared format: three conversions of at most 999 characters and
// four literals of at most eight come to 3029.
const std::size_t reference_size = 1 << 16;

// LLVMFuzzerTestOneInput casts a number from 0 to 2 to this type, so its range must follow any
// change here.
enum class target { narrow_string, wide_string, clog_method };

// One fuzzed call under construction. It must outlive that call, since arguments may point into
// strings and at sentinel.
template <typename Char>
struct session {
  explicit session(FuzzedDataProvider& p) : in(p) {}
  FuzzedDataProvider& in;
  std::basic_string<Char> format;
  // A vector would move short strings when it grows and so invalidate pointers already in the
  // argument pack.
  std::deque<std::basic_string<Char>> strings;  // arguments, stable addresses
  int sentinel = sentinel_value;
  // Set once the format holds "%n": the message must then be empty and sentinel unchanged,
  // whatever else the format contains.
  bool has_n = false;
  // Set when an argument may be missing or of the wrong type. Such a call must not reach
  // reference(), where it would be undefined behaviour.
  bool mismatched = false;
};

template <typename Char>
void append(std::basic_string<Char>& to, const char* ascii) {
  while (*ascii) to.push_back(static_cast<Char>(*ascii++));
}

// Up to eight characters of literal text; '%' only as "%%".
template <typename Char>
void literal(session<Char>& s) {
  std::size_t n = s.in.template ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < n && s.in.remaining_bytes() > 0; ++i) {
    std::uint32_t c = sizeof(Char) == 1
                          ? s.in.template ConsumeIntegralInRange<std::uint32_t>(1, 0xFF)
                          : s.in.template ConsumeIntegralInRange<std::uint32_t>(1, 0x10FFFF);
    // Swaps in a character that means something to a format parser: c = 9 gives index 2, the "n".
    // Right after a "%%" it must still come out as plain text.
    if (s.in.ConsumeBool()) c = static_cast<std::uint32_t>("%sn ls%"[c % 7]);
    if (c == '%') append(s.format, "%");
    s.format.push_back(static_cast<Char>(c));
  }
}

// "%", flags allowed for the conversion, an optional width up to 999 and an
// optional precision up to 99.
template <typename Char>
void add_conversion(session<Char>& s, const char* flags, bool precision, const char* length,
                    char conversion) {
  append(s.format, "%");
  for (const char* f = flags; *f; ++f) {
    if (s.in.ConsumeIntegralInRange(0, 3) == 0) s.format.push_back(static_cast<Char>(*f));
  }
  // The width starts at 1 because a leading 0 would be read as a flag.
  if (s.in.ConsumeBool())
    append(s.format, std::to_string(s.in.ConsumeIntegralInRange(1, 999)).c_str());
  if (precision && s.in.ConsumeBool()) {
    append(s.format, ".");
    append(s.format, std::to_string(s.in.ConsumeIntegralInRange(0, 99)).c_str());
  }
  append(s.format, length);
  s.format.push_back(static_cast<Char>(conversion));
}

// The returned pointer stays valid as long as the session, which owns the text. Characters start
// at 1, so no zero cuts the string short.
template <typename Char>
const Char* string_argument(session<Char>& s) {
  std::basic_string<Char> text;
  std::size_t n = s.in.template ConsumeIntegralInRange<std::size_t>(0, 64);
  for (std::size_t i = 0; i < n && s.in.remaining_bytes() > 0; ++i) {
    text.push_back(
        sizeof(Char) == 1
            ? static_cast<Char>(s.in.template ConsumeIntegralInRange<std::uint32_t>(1, 0xFF))
            : static_cast<Char>(s.in.template ConsumeIntegralInRange<std::uint32_t>(1, 0x10FFFF)));
  }
  s.strings.push_back(text);
  return s.strings.back().c_str();
}

// The C library's output, or false when it reports an error.
bool reference(std::string& out, const char* format, ...) {
  std::vector<char> buffer(reference_size);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  // vsnprintf returns the length it wanted to write, so a result at or above the buffer size means
  // the output was cut.
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  out.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

bool reference(std::wstring& out, const wchar_t* format, ...) {
  std::vector<wchar_t> buffer(reference_size);
  va_list args;
  va_start(args, format);
  int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  // Unlike vsnprintf, vswprintf returns a negative value when the text does not fit, so one test
  // covers both failures.
  if (n < 0) return false;
  out.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

// Records the last line a CLog dispatches.
struct last_line : nolt::sinker {
  std::string line;
  void write(const std::string& l) override { line = l; }
  void flush() override {}
};

// A CLog on an empty name has an inert file sink: nothing touches the disk.
CLog* fuzz_clog = nullptr;
// Not an owner: the sinker belongs to fuzz_clog once it is added there.
last_line* fuzz_clog_lines = nullptr;

template <typename... Args>
void finish_call(target t, int level, session<char>& s, Args... args) {
  (void)t;
  const std::string line = nolt::nolt_string(level, nullptr, level, s.format.c_str(), args...);
  const std::string message = line.substr(check_prefix(level, line));
  check(message.size() <= 1023);
  // Tested before mismatched because the "%n" rule holds for ill-typed calls too. Returning here
  // also keeps "%n" away from the C library, which would write through the pointer.
  if (s.has_n) {
    check(s.sentinel == sentinel_value);
    check(message.empty());
    return;
  }
  if (s.mismatched) return;
  std::string expected;
  if (!reference(expected, s.format.c_str(), args...)) return;
  // Going through c_str() ends the text at its first zero, which a "%c" given 0 can produce.
  expected = expected.substr(0, 1023).c_str();
  check(message == expected);
}

// Serves both wide targets, which cut differently: nolt_string keeps 1022 wide characters and then
// converts them to multibyte text, while CLog keeps 1023 and narrows each one to a single byte.
template <typename... Args>
void finish_call(target t, int level, session<wchar_t>& s, Args... args) {
  std::string message;
  std::size_t limit;
  if (t == target::wide_string) {
    const std::string line = nolt::nolt_string(level, nullptr, 0, s.format.c_str(), args...);
    message = line.substr(check_prefix(level, line));
    limit = 1022;
  } else {
    // The method fixes the level at 1, so the fuzzed level plays no part here. The priority is
    // still at its initial 0, which lets the line through to the sinker.
    fuzz_clog->info(s.format.c_str(), args...);
    message = fuzz_clog_lines->line.substr(check_prefix(1, fuzz_clog_lines->line));
    limit = 1023;
  }
  check(message.size() <= 1023);
  if (s.has_n) {
    check(s.sentinel == sentinel_value);
    check(message.empty());
    return;
  }
  if (s.mismatched) return;
  std::wstring expected;
  // Standard C reads "%s" in a wide format as a narrow string, but the argument here is wide, so
  // the reference needs the rewritten format.
  if (!reference(expected, nolt_test::widen_string_conversions(s.format).c_str(), args...)) return;
  expected = expected.substr(0, limit).c_str();
  if (t == target::wide_string) {
    // This buffer cuts a second time, now in bytes: 1022 characters of three bytes each would need
    // 3066, and at most 1023 fit before the terminator.
    std::vector<char> narrow(1024);
    nolt::wide_to_ansi(expected.c_str(), narrow.data(), narrow.size());
    check(message == narrow.data());
  } else {
    check(message == nolt::truncate_to_narrow(expected));
  }
}

// A call without arguments takes the C-variadic forms, which read the
// arguments the format names as C varargs do: a mismatched format gets one
// argument, which makes it typed.
template <typename Char, typename... Args>
void finish(target t, int level, session<Char>& s, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    if (s.mismatched) {
      finish_call(t, level, s, 0);
      return;
    }
  }
  finish_call(t, level, s, args...);
}

// Depth bounds the recursion at compile time; without it, each appended argument would demand yet
// another instantiation.
template <int Depth, typename Char, typename... Args>
void build(target t, int level, session<Char>& s, Args... args) {
  literal(s);
  if constexpr (Depth == 0) {
    finish(t, level, s, args...);
  } else {
    const bool wide = sizeof(Char) != 1;
    // Once the input is used up, the provider returns the lower bound, 0, so the call is finished
    // as it stands.
    switch (s.in.ConsumeIntegralInRange(0, 9)) {
      case 0:
        finish(t, level, s, args...);
        break;
      case 1: {
        static const char conversions[] = "diouxX";
        char c = conversions[s.in.ConsumeIntegralInRange(0, 5)];
        // "+" and " " have no effect on the unsigned conversions.
        add_conversion(s, c == 'd' || c == 'i' ? "-+ 0" : "-#0+ ", true, "", c);
        build<Depth - 1>(t, level, s, args..., s.in.template ConsumeIntegral<int>());
        break;
      }
      case 2: {
        static const char conversions[] = "diouxX";
        const char c = conversions[s.in.ConsumeIntegralInRange(0, 5)];
        // "#" is left out for "d" and "i", where C does not define it and the reference would
        // prove nothing.
        const char* flags = c == 'd' || c == 'i' ? "-+ 0" : "-#0";
        switch (s.in.ConsumeIntegralInRange(0, 2)) {
          case 0:
            add_conversion(s, flags, true, "ll", c);
            build<Depth - 1>(t, level, s, args..., s.in.template ConsumeIntegral<long long>());
            break;
          case 1:
            add_conversion(s, flags, true, "l", c);
            build<Depth - 1>(t, level, s, args..., s.in.template ConsumeIntegral<long>());
            break;
          default:
            // An int argument, which "h" formats as a short.
            add_conversion(s, flags, true, "h", c);
            build<Depth - 1>(t, level, s, args..., s.in.template ConsumeIntegral<int>());
            break;
        }
        break;
      }
      case 3: {
        add_conversion(s, "-", false, "", 'c');
        // A narrow "%c" may print any byte, zero included. A wide one converts the int through the
        // locale, so it is kept to nonzero ASCII.
        int c = wide ? s.in.ConsumeIntegralInRange(1, 0x7F) : s.in.ConsumeIntegralInRange(0, 0xFF);
        build<Depth - 1>(t, level, s, args..., c);
        break;
      }
      case 4: {
        // In a wide format a bare "%s" takes a wide string; with flags the
        // explicit "%ls" says so.
        if (wide && s.in.ConsumeBool()) {
          append(s.format, "%s");
        } else {
          add_conversion(s, "-", true, wide ? "l" : "", 's');
        }
        build<Depth - 1>(t, level, s, args..., string_argument(s));
        break;
      }
      case 5: {
        static const char conversions[] = "feEgGaA";
        add_conversion(s, "-+ #0", true, "", conversions[s.in.ConsumeIntegralInRange(0, 6)]);
        build<Depth - 1>(t, level, s, args..., s.in.template ConsumeFloatingPoint<double>());
        break;
      }
      case 6: {
        add_conversion(s, "-", false, "", 'p');
        // The pointer value is arbitrary, which is fine because "%p" prints it without reading
        // what it points to.
        build<Depth - 1>(t, level, s, args...,
                         reinterpret_cast<void*>(s.in.template ConsumeIntegral<std::uintptr_t>()));
        break;
      }
      case 7: {
        // Any conversion with an argument of any type: mostly a mismatch.
        static const char conversions[] = "dsScfpxu";
        static const char* const lengths[] = {"", "l", "ll", "h", "hh", "z"};
        add_conversion(s, "-+ #0", true, lengths[s.in.ConsumeIntegralInRange(0, 5)],
                       conversions[s.in.ConsumeIntegralInRange(0, 7)]);
        // Set even when the types happen to fit, as with "%d" and an int; that costs the
        // comparison, but prefix and length are still checked.
        s.mismatched = true;
        switch (s.in.ConsumeIntegralInRange(0, 6)) {
          case 0:
            build<Depth - 1>(t, level, s, args..., s.in.template ConsumeIntegral<int>());
            break;
          case 1:
            build<Depth - 1>(t, level, s, args..., s.in.template ConsumeIntegral<long long>());
            break;
          case 2:
            build<Depth - 1>(t, level, s, args..., s.in.template ConsumeFloatingPoint<double>());
            break;
          case 3: {
            // A null string is part of the test, both under string conversions and under numeric
            // ones.
            const char* text = s.in.ConsumeBool() ? "narrow text" : nullptr;
            build<Depth - 1>(t, level, s, args..., text);
            break;
          }
          case 4: {
            const wchar_t* text = s.in.ConsumeBool() ? L"wide text" : nullptr;
            build<Depth - 1>(t, level, s, args..., text);
            break;
          }
          case 5:
            build<Depth - 1>(t, level, s, args..., nullptr);
            break;
          default:
            build<Depth - 1>(
                t, level, s, args...,
                reinterpret_cast<void*>(s.in.template ConsumeIntegral<std::uintptr_t>()));
            break;
        }
        break;
      }
      case 8: {
        // A conversion without its argument, or a huge width or precision.
        static const char* const directives[] = {
            "%d", "%s", "%*d", "%.*f", "%999999999d", "%.999999999s", "%0999999999.999999999x"};
        append(s.format, directives[s.in.ConsumeIntegralInRange(0, 6)]);
        s.mismatched = true;
        // No argument is appended, so later ones shift: "%d" here followed by "%s" with a string
        // leaves that string to the "%d".
        build<Depth - 1>(t, level, s, args...);
        break;
      }
      default: {
        append(s.format, "%n");
        s.has_n = true;
        build<Depth - 1>(t, level, s, args..., &s.sentinel);
        break;
      }
    }
  }
}

}  // namespace

// libFuzzer calls this once before the first input, so all inputs share one CLog and its sinker.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_clog = new CLog(L"");
  fuzz_clog_lines = new last_line;
  fuzz_clog->add_sinker(fuzz_clog_lines);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const target t = static_cast<target>(in.ConsumeIntegralInRange(0, 2));
  // Any int is allowed, so levels outside 0 to 4, which get the tag "?", are covered too.
  const int level = in.ConsumeIntegral<int>();
  if (t == target::narrow_string) {
    session<char> s(in);
    build<3>(t, level, s);
  } else {
    session<wchar_t> s(in);
    build<3>(t, level, s);
  }
  return 0;
}
