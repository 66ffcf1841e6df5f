// The platform layer on Windows: a thin pass-through to the Win32 code page
// functions and the C runtime's bounded formatters. The narrow code page is
// the ANSI code page (CP_ACP) and wchar_t holds UTF-16 code units.

#include "platform/platform.h"

#include "platform/windows_api.h"

#include <io.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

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

bool wide_format_s_is_narrow() { return false; }

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

namespace {

// Exported by ntdll since Windows XP. Looked up when the DLL is loaded, so
// the exit path takes no initialisation guard to reach it.
using shutdown_query = BOOLEAN(WINAPI*)();
const shutdown_query shutting_down = reinterpret_cast<shutdown_query>(reinterpret_cast<void*>(
    ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));

}  // namespace

bool other_threads_ended() { return shutting_down != nullptr && shutting_down() != 0; }

void write_standard_error(const char* text, std::size_t length) {
  while (length > 0) {
    const unsigned chunk = length > INT_MAX ? INT_MAX : static_cast<unsigned>(length);
    const int written = ::_write(2, text, chunk);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

std::thread start_library_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

int add_fork_handlers(void (*)(), void (*)(), void (*)()) { return 0; }

namespace {

// One thread's buffers. Every set is listed until it is freed: by the fiber
// local storage callback, or, for a set made after that callback ran, once
// `thread` (a SYNCHRONIZE handle, null if none could be made) shows that
// the thread has ended.
struct scratch_set {
  scratch_buffer buffers[scratch_slot_count];
  HANDLE thread = nullptr;
  scratch_set* previous = nullptr;
  scratch_set* next = nullptr;
};

// Never held while calling FlsSetValue or FlsFree, which may take the
// system's lock that is held while the callback runs.
SRWLOCK scratch_lock = SRWLOCK_INIT;
scratch_set* scratch_sets = nullptr;  // guarded by scratch_lock

DWORD scratch_fls = FLS_OUT_OF_INDEXES;
DWORD scratch_tls = TLS_OUT_OF_INDEXES;

// What the thread local storage slot holds once the thread's buffers are
// released; it stays readable until the thread is gone.
char released_mark;

void free_scratch(scratch_set* set) {
  if (set->thread != nullptr) ::CloseHandle(set->thread);
  delete set;
}

// Takes `set` off the list; the caller holds scratch_lock.
void unlink_scratch(scratch_set* set) {
  if (set->previous != nullptr) {
    set->previous->next = set->next;
  } else {
    scratch_sets = set->next;
  }
  if (set->next != nullptr) set->next->previous = set->previous;
}

// Frees the sets of threads that have ended; the caller holds scratch_lock.
void free_ended_scratch() {
  scratch_set* set = scratch_sets;
  while (set != nullptr) {
    scratch_set* const next = set->next;
    if (set->thread != nullptr && ::WaitForSingleObject(set->thread, 0) == WAIT_OBJECT_0) {
      unlink_scratch(set);
      free_scratch(set);
    }
    set = next;
  }
}

// The fiber local storage callback: runs at thread or fiber exit, and for
// every thread in FlsFree. Marks the thread released unless the set freed
// is another fiber's while this one keeps its own.
void WINAPI release_scratch(void* data) {
  scratch_set* const set = static_cast<scratch_set*>(data);
  const void* const current = ::FlsGetValue(scratch_fls);
  if (current == set || current == nullptr) ::TlsSetValue(scratch_tls, &released_mark);
  // At process exit (the system runs the callback for the exiting thread) an
  // ended thread may hold scratch_lock or the heap's lock: the system takes
  // the memory back.
  if (other_threads_ended()) return;
  ::AcquireSRWLockExclusive(&scratch_lock);
  unlink_scratch(set);
  ::ReleaseSRWLockExclusive(&scratch_lock);
  free_scratch(set);
}

bool make_scratch_keys() {
  const DWORD tls = ::TlsAlloc();
  if (tls == TLS_OUT_OF_INDEXES) return false;
  const DWORD fls = ::FlsAlloc(release_scratch);
  if (fls == FLS_OUT_OF_INDEXES) {
    ::TlsFree(tls);
    return false;
  }
  scratch_tls = tls;
  scratch_fls = fls;
  return true;
}

scratch_set* make_scratch() {
  if (::TlsGetValue(scratch_tls) == &released_mark) return nullptr;
  scratch_set* const set = new (std::nothrow) scratch_set;
  if (set == nullptr) return nullptr;
  HANDLE self = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                        SYNCHRONIZE, FALSE, 0)) {
    set->thread = self;
  }
  ::AcquireSRWLockExclusive(&scratch_lock);
  free_ended_scratch();
  set->next = scratch_sets;
  if (scratch_sets != nullptr) scratch_sets->previous = set;
  scratch_sets = set;
  ::ReleaseSRWLockExclusive(&scratch_lock);
  if (!::FlsSetValue(scratch_fls, set)) {
    ::AcquireSRWLockExclusive(&scratch_lock);
    unlink_scratch(set);
    ::ReleaseSRWLockExclusive(&scratch_lock);
    free_scratch(set);
    return nullptr;
  }
  return set;
}

}  // namespace

scratch_buffer* thread_scratch(scratch_slot slot) {
  static const bool have_keys = make_scratch_keys();
  if (!have_keys) return nullptr;
  // The storage calls may reset the caller's last error.
  const DWORD error = ::GetLastError();
  auto* set = static_cast<scratch_set*>(::FlsGetValue(scratch_fls));
  if (set == nullptr) set = make_scratch();
  ::SetLastError(error);
  return set != nullptr ? &set->buffers[slot] : nullptr;
}

namespace {

// Called when the DLL is unloaded by FreeLibrary: FlsFree runs the callback
// for every thread's buffers, so no thread calls into the unloaded code at
// its exit.
void release_all_scratch() {
  if (scratch_fls == FLS_OUT_OF_INDEXES) return;
  ::FlsFree(scratch_fls);
  ::TlsFree(scratch_tls);
  ::AcquireSRWLockExclusive(&scratch_lock);
  while (scratch_sets != nullptr) {
    scratch_set* const set = scratch_sets;
    unlink_scratch(set);
    free_scratch(set);
  }
  ::ReleaseSRWLockExclusive(&scratch_lock);
}

}  // namespace

void wall_clock(std::int64_t& seconds, std::int32_t& microseconds) noexcept {
  using namespace std::chrono;
  const auto since_epoch = floor<std::chrono::microseconds>(system_clock::now().time_since_epoch());
  const auto whole = floor<std::chrono::seconds>(since_epoch);
  seconds = static_cast<std::int64_t>(whole.count());
  microseconds = static_cast<std::int32_t>((since_epoch - whole).count());
}

}  // namespace platform
}  // namespace nolt

// The DLL's load entry: the process-wide logger is made on first use, so
// there is nothing to set up. An unload by FreeLibrary (no `reserved`)
// releases every thread's buffers; at process exit nothing is torn down.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) nolt::platform::release_all_scratch();
  return TRUE;
}
