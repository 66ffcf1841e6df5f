// The platform layer on Windows: a thin pass-through to the Win32 code page
// functions and the C runtime's bounded formatters. The narrow code page is
// the ANSI code page (CP_ACP) and wchar_t holds UTF-16 code units.

#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "format/printf_check.h"

namespace nolt {
namespace platform {
namespace {

// The code page functions take int lengths; longer texts go in pieces.
const std::size_t max_piece = INT_MAX / 4;

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The length of the next piece of wide text to convert: whole when short,
// otherwise cut where it does not split a surrogate pair.
std::size_t wide_piece(const wchar_t* text, std::size_t length) {
  if (length <= max_piece) return length;
  return is_high_surrogate(text[max_piece - 1]) ? max_piece - 1 : max_piece;
}

}  // namespace

std::wstring narrow_to_wide(const char* text, std::size_t length) {
  std::wstring out;
  while (length > 0) {
    const std::size_t piece =
        length <= max_piece ? length : narrow_prefix_length(text, length, max_piece);
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(piece), nullptr, 0);
    if (n <= 0) break;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(piece), &out[start], n);
    text += piece;
    length -= piece;
  }
  return out;
}

std::string wide_to_narrow(const wchar_t* text, std::size_t length) {
  std::string out;
  while (length > 0) {
    const std::size_t piece = wide_piece(text, length);
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(piece), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) break;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(piece), &out[start], n, nullptr,
                          nullptr);
    text += piece;
    length -= piece;
  }
  return out;
}

std::size_t wide_to_narrow_bounded(const wchar_t* text, std::size_t length, char* buffer,
                                   std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = size - 1;
  buffer[0] = '\0';
  if (length == 0 || room == 0) return 0;
  if (length <= max_piece && room <= max_piece) {
    // Most texts fit: convert straight into the buffer.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), buffer,
                                        static_cast<int>(room), nullptr, nullptr);
    if (n > 0) {
      buffer[n] = '\0';
      return static_cast<std::size_t>(n);
    }
    buffer[0] = '\0';
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
  }
  const std::string all = wide_to_narrow(text, length);
  const std::size_t used = narrow_prefix_length(all.data(), all.size(), room);
  std::memcpy(buffer, all.data(), used);
  buffer[used] = '\0';
  return used;
}

std::size_t narrow_prefix_length(const char* text, std::size_t length, std::size_t limit) {
  if (length <= limit) return length;
  CPINFO info;
  if (!::GetCPInfo(CP_ACP, &info) || info.MaxCharSize <= 1) return limit;
  // Double-byte code page: walk the characters from the start, since a trail
  // byte can look like a lead byte.
  std::size_t end = 0;
  while (end < limit) {
    const std::size_t step =
        ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[end])) && end + 1 < length ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return end;
}

void format_narrow(char* buffer, std::size_t count, const char* format, va_list args) {
  buffer[count] = '\0';
  if (refuse_n_conversion(buffer, format)) return;
  // Leaves buffer[count] alone when the output reaches `count`.
  ::_vsnprintf(buffer, count, format, args);
}

void format_wide_counted(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args) {
  if (count == 0) return;
  buffer[0] = L'\0';
  buffer[count - 1] = L'\0';
  if (refuse_n_conversion(buffer, format)) return;
  ::_vswprintf_c_l(buffer, count, format, nullptr, args);
  // A cut output may come back unterminated, depending on the runtime.
  buffer[count - 1] = L'\0';
}

void format_wide_truncated(wchar_t* buffer, std::size_t count, const wchar_t* format,
                           va_list args) {
  buffer[0] = L'\0';
  buffer[count] = L'\0';
  if (refuse_n_conversion(buffer, format)) return;
  // The buffer has room for count characters and the terminator, so a cut
  // is no error for the secure formatter: it keeps `count` characters.
  ::_vsnwprintf_s(buffer, count + 1, count, format, args);
}

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

bool other_threads_ended() {
  // Exported by ntdll since Windows XP; looked up once.
  using query = BOOLEAN(WINAPI*)();
  static const query shutting_down = reinterpret_cast<query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
  return shutting_down != nullptr && shutting_down() != 0;
}

}  // namespace platform
}  // namespace nolt

// The DLL's load entry: the library has nothing of its own to set up or tear
// down here (the process-wide logger is made on first use), so every
// notification succeeds.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
