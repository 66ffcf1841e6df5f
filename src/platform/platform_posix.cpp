// The platform layer on POSIX: the narrow code page is UTF-8 and wchar_t
// holds UTF-32 code points. The UTF-8 codec is the library's own, so neither
// the process locale nor the C runtime's multibyte functions affect it.

#include "platform/platform.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "format/printf_check.h"

namespace nolt {
namespace platform {
namespace {

const char32_t replacement_character = 0xFFFD;
const char default_character = '?';

// The UTF-8 length of a wide character, or 0 when UTF-8 cannot encode it
// (a surrogate or a value above U+10FFFF; wchar_t is signed here).
std::size_t utf8_length(wchar_t wide) {
  const auto c = static_cast<std::uint32_t>(wide);
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) return 3;
  if (c <= 0x10FFFF) return 4;
  return 0;
}

// Writes the `length` bytes (from utf8_length) of `wide` at `out`; a length
// of 0 writes the default character.
void put_utf8(wchar_t wide, std::size_t length, char* out) {
  const auto c = static_cast<std::uint32_t>(wide);
  switch (length) {
    case 0:
      out[0] = default_character;
      break;
    case 1:
      out[0] = static_cast<char>(c);
      break;
    case 2:
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      break;
    case 3:
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
      break;
    default:
      out[0] = static_cast<char>(0xF0 | (c >> 18));
      out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (c & 0x3F));
      break;
  }
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one character at text[i] and advances i. An ill-formed sequence
// gives U+FFFD and consumes its maximal well-formed start (at least one
// byte), so the byte that breaks it is read again as a new lead byte.
char32_t decode_utf8(const unsigned char* text, std::size_t length, std::size_t& i) {
  const unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  std::size_t count;
  char32_t c;
  unsigned char low = 0x80;  // the range allowed for the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return replacement_character;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (i >= length) return replacement_character;
    const unsigned char byte = text[i];
    if (k == 0 ? (byte < low || byte > high) : !is_continuation(byte)) {
      return replacement_character;
    }
    c = (c << 6) | (byte & 0x3F);
    ++i;
  }
  return c;
}

}  // namespace

std::wstring narrow_to_wide(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::wstring out;
  out.reserve(length);
  for (std::size_t i = 0; i < length;) {
    out.push_back(static_cast<wchar_t>(decode_utf8(bytes, length, i)));
  }
  return out;
}

std::string wide_to_narrow(const wchar_t* text, std::size_t length) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t n = utf8_length(text[i]);
    total += n == 0 ? 1 : n;
  }
  std::string out(total, '\0');
  char* p = &out[0];
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t n = utf8_length(text[i]);
    put_utf8(text[i], n, p);
    p += n == 0 ? 1 : n;
  }
  return out;
}

std::size_t wide_to_narrow_bounded(const wchar_t* text, std::size_t length, char* buffer,
                                   std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = size - 1;
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<std::uint32_t>(text[i]) < 0x80) {  // the common case
      if (used == room) break;
      buffer[used++] = static_cast<char>(text[i]);
      continue;
    }
    const std::size_t n = utf8_length(text[i]);
    const std::size_t bytes = n == 0 ? 1 : n;
    if (bytes > room - used) break;
    put_utf8(text[i], n, buffer + used);
    used += bytes;
  }
  buffer[used] = '\0';
  return used;
}

std::size_t narrow_prefix_length(const char* text, std::size_t length, std::size_t limit) {
  if (length <= limit) return length;
  // Back up over the continuation bytes of the character cut at `limit`
  // (at most three in UTF-8).
  std::size_t end = limit;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int k = 0; k < 3 && end > 0 && is_continuation(bytes[end]); ++k) --end;
  return is_continuation(bytes[end]) ? limit : end;
}

void format_narrow(char* buffer, std::size_t count, const char* format, va_list args) {
  buffer[count] = '\0';
  if (refuse_n_conversion(buffer, format)) return;
  // vsnprintf keeps count bytes of a longer output and terminates them.
  std::vsnprintf(buffer, count + 1, format, args);
}

void format_wide_counted(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args) {
  if (count == 0) return;
  buffer[count - 1] = L'\0';
  if (refuse_n_conversion(buffer, format)) return;
  // On a cut, glibc keeps the first count - 1 characters, returns -1 and
  // writes no terminator.
  std::vswprintf(buffer, count, format, args);
  buffer[count - 1] = L'\0';
}

void format_wide_truncated(wchar_t* buffer, std::size_t count, const wchar_t* format,
                           va_list args) {
  format_wide_counted(buffer, count + 1, format, args);
}

bool wide_format_s_is_narrow() { return true; }

std::uint64_t current_thread_id() {
  // Stands in for GetCurrentThreadId: the kernel thread id (gettid). Not
  // cached: a cache would keep the parent's id in a child after fork().
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

bool other_threads_ended() { return false; }

void write_standard_error(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

std::thread start_library_thread(std::function<void()> body) {
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  struct restore {
    sigset_t& mask;
    ~restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restorer{previous};
  return std::thread(std::move(body));
}

int add_fork_handlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  return ::pthread_atfork(prepare, parent, child);
}

namespace {

// Trivially destructible, so it stays readable after the buffers'
// destruction at thread exit.
thread_local bool scratch_released = false;

struct scratch_set {
  scratch_buffer buffers[scratch_slot_count];
  ~scratch_set() { scratch_released = true; }
};

thread_local scratch_set scratch;

}  // namespace

scratch_buffer* thread_scratch(scratch_slot slot) {
  if (scratch_released) return nullptr;
  return &scratch.buffers[slot];
}

}  // namespace platform
}  // namespace nolt
