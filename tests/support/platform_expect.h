#ifndef NOLT_TESTS_SUPPORT_PLATFORM_EXPECT_H_
#define NOLT_TESTS_SUPPORT_PLATFORM_EXPECT_H_

// The test expectations that differ by platform, stated once. Tests write the
// POSIX expectation (UTF-8 narrow text) literally; on Windows the helpers
// derive it from the system's own calls instead of the library's, so the
// tests hold under any ANSI code page (wine's default is 1252, where
// WideCharToMultiByte with flags 0 picks best-fit characters).

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>

#ifdef _WIN32
#  include "support/win32.h"
#else
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

namespace nolt_test {

#ifdef _WIN32
// The longest a logging call may take while a rollover runs, in ms: wine's
// own calls alone take tens of milliseconds now and then.
const long longest_call_ms = 100;
const bool narrow_is_utf8 = false;
// An open file cannot be deleted or renamed: the sink opens it without
// FILE_SHARE_DELETE.
const bool open_files_can_vanish = false;
const char* const no_vanishing_reason = "an open file cannot be deleted or renamed on Windows";
// A DLL destroys its static objects when it is unloaded, after those of the
// program; the process-wide logger therefore outlives every static object
// of the program.
const bool library_statics_outlive_program_statics = true;
// A path of thousands of characters is allowed (up to 32767): where its
// directories are missing, the status query reports absence and the sink is
// inert with its report.
const bool overlong_path_throws = false;
// The standard library is a DLL of its own (one C++ runtime for all
// modules), and std::string allocates through that DLL's operator new, which
// a program's replacement does not reach.
const bool string_allocations_counted = false;
const char* const string_allocations_reason =
    "std::string allocates inside the C++ runtime DLL, out of reach of the test's operator new";
#else
const long longest_call_ms = 20;
const bool narrow_is_utf8 = true;
const bool open_files_can_vanish = true;
const char* const no_vanishing_reason = "";
// Static objects of the program and its shared libraries are destroyed in
// one order, the reverse of their construction.
const bool library_statics_outlive_program_statics = false;
// A path longer than PATH_MAX fails the status query with ENAMETOOLONG.
const bool overlong_path_throws = true;
const bool string_allocations_counted = true;
const char* const string_allocations_reason = "";
#endif

// The argument that a wide format's "%s" with flags, width or precision
// (which the library leaves alone) takes: a narrow string on POSIX, as C
// says; a wide string on Windows, whose wide formatters read "%s" as wide.
inline const void* padded_s_argument(const char* narrow, const wchar_t* wide) {
#ifdef _WIN32
  (void)narrow;
  return wide;
#else
  (void)wide;
  return narrow;
#endif
}

// The narrow code page form of `wide`: `utf8` on POSIX, WideCharToMultiByte
// (CP_ACP, flags 0) of `wide` on Windows.
inline std::string expected_narrow(const std::wstring& wide, const std::string& utf8) {
#ifdef _WIN32
  (void)utf8;
  if (wide.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n,
                          nullptr, nullptr);
  }
  return out;
#else
  (void)wide;
  return utf8;
#endif
}

// The wide form of the narrow text `narrow`: `posix` on POSIX,
// MultiByteToWideChar(CP_ACP, flags 0) of `narrow` on Windows.
inline std::wstring expected_wide(const std::string& narrow, const std::wstring& posix) {
#ifdef _WIN32
  (void)posix;
  if (narrow.empty()) return std::wstring();
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), &out[0], n);
  }
  return out;
#else
  (void)narrow;
  return posix;
#endif
}

// The length of the longest prefix of `narrow` with at most `limit` bytes
// that ends on a character boundary: `posix` on POSIX; on Windows found with
// IsDBCSLeadByteEx (every byte is a character in a single-byte code page).
inline std::size_t expected_prefix(const std::string& narrow, std::size_t limit,
                                   std::size_t posix) {
#ifdef _WIN32
  (void)posix;
  std::size_t end = 0;
  while (end < narrow.size()) {
    const bool lead = ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(narrow[end])) != 0;
    const std::size_t step = lead && end + 1 < narrow.size() ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return end;
#else
  (void)narrow;
  (void)limit;
  return posix;
#endif
}

// `wide` in the narrow code page, cut to at most size - 1 bytes on a
// character boundary: `utf8` on POSIX.
inline std::string expected_narrow_cut(const std::wstring& wide, std::size_t size,
                                       const std::string& utf8) {
  const std::string all = expected_narrow(wide, utf8);
  if (narrow_is_utf8) return utf8;
  return all.substr(0, expected_prefix(all, size - 1, 0));
}

// A non-ASCII file name that the narrow code page can represent: Cyrillic
// where the narrow text is UTF-8, otherwise the first candidate that
// survives the round trip through the ANSI code page.
inline std::wstring non_ascii_name() {
  const wchar_t* const candidates[] = {L"\u0436\u0443\u0440\u043d\u0430\u043b-\u00fc",
                                       L"j\u00f6urnal-\u00fc", L"\u30ed\u30b0-\u00fc"};
  for (const wchar_t* c : candidates) {
    const std::wstring name(c);
    if (narrow_is_utf8 || expected_wide(expected_narrow(name, ""), L"") == name) return name;
  }
  return L"journal";
}

// The identifier that the platform's thread tools show for the calling
// thread: GetCurrentThreadId on Windows, the kernel thread id on Linux.
inline std::uint64_t os_thread_id() {
#ifdef _WIN32
  return ::GetCurrentThreadId();
#else
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#endif
}

// Sets the size of a file that a sink holds open. Boost's resize_file opens
// the file exclusively on Windows and fails there while the sink has it.
inline void resize_open_file(const std::string& path, std::uintmax_t size) {
#ifdef _WIN32
  const boost::filesystem::path p(path);
  HANDLE h = ::CreateFileW(p.wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  if (error == 0) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
      error = ::GetLastError();
    }
    ::CloseHandle(h);
  }
  if (error != 0) {
    throw boost::filesystem::filesystem_error(
        "resize_open_file", p,
        boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
  }
#else
  boost::filesystem::resize_file(boost::filesystem::path(path), size);
#endif
}

// The bytes of a file, or an empty string when it cannot be read. On Windows
// the file is opened with every sharing mode, FILE_SHARE_DELETE included:
// while the worker renames a backup it holds the file with delete access,
// and a reader without that sharing mode is refused for that moment.
inline std::string read_whole_file(const std::string& path) {
#ifdef _WIN32
  const boost::filesystem::path p(path);
  HANDLE h = ::CreateFileW(p.wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  ::CloseHandle(h);
  return out;
#else
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#endif
}

// The form in which the sink stores and reports a path: generic (forward
// slashes) on both platforms; temp_dir paths are native, with backslashes on
// Windows.
inline std::string stored_path(const std::string& native) {
  return boost::filesystem::path(native).generic_string();
}

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_PLATFORM_EXPECT_H_
