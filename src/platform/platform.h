#ifndef NOLT_PLATFORM_PLATFORM_H_
#define NOLT_PLATFORM_PLATFORM_H_

// The operating-system and C-runtime services the library needs, one
// implementation per platform (platform_posix.cpp, platform_win32.cpp). This
// is the only place, apart from the export macro, that knows the platform.
//
// The "narrow code page" is UTF-8 on POSIX and the ANSI code page (CP_ACP) on
// Windows. wchar_t is UTF-32 on POSIX and UTF-16 on Windows.
//
// All functions are thread-safe; none throws except std::bad_alloc.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#ifndef _WIN32
#  include <time.h>
#endif

// Asks the compiler to inline a function whatever its size or number of
// callers: for the few steps between a logging call and its system call,
// where each frame left costs a mispredicted return after the call.
#if defined(__GNUC__)
#  define NOLT_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#  define NOLT_ALWAYS_INLINE __forceinline
#else
#  define NOLT_ALWAYS_INLINE inline
#endif

// Marks a function of the path from a logging call to its system call:
// the compiler places these together, so a line touches fewer lines of code
// that the system call pushed out of the caches, each at the start of a
// cache line, so its speed does not depend on the code placed before it
// (which moved single-thread rates by up to 0.02 of the write(2) floor).
#if defined(__GNUC__)
#  define NOLT_HOT __attribute__((hot, aligned(64)))
#else
#  define NOLT_HOT
#endif

// Defined in a build under a sanitizer that checks memory accesses or
// threads, which sees through the C library only what the library does and
// reports reads past an object's end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#  define NOLT_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
      __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer)
#    define NOLT_SANITIZED 1
#  endif
#endif

// Defined where a scan may read the aligned eight-byte word that holds a
// string's last character whole, past the string's end: such a word lies
// in one page. Little-endian x86-64 and AArch64 with GCC or Clang; not under
// the sanitizers.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__)) &&   \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && \
    !defined(NOLT_SANITIZED)
#  define NOLT_WORD_SCAN 1
#endif

namespace nolt {
namespace platform {

// Stands in for MultiByteToWideChar(CP_ACP, 0, ...) on `length` bytes of
// narrow text. An invalid UTF-8 sequence becomes U+FFFD.
std::wstring narrow_to_wide(const char* text, std::size_t length);

// Stands in for WideCharToMultiByte(CP_ACP, 0, ...) on `length` wide
// characters. A character the code page cannot encode (on POSIX a lone
// surrogate or a value above 0x10FFFF) becomes the default character "?".
std::string wide_to_narrow(const wchar_t* text, std::size_t length);

// Stands in for WideCharToMultiByte(CP_ACP, 0, ...) into a fixed buffer of
// `size` bytes: stores the converted form of `length` wide characters, cut
// before the first character whose bytes do not fit in size - 1, and a
// terminator. Returns the number of bytes stored before the terminator.
// Writes nothing when `size` is 0. Does not allocate on POSIX.
std::size_t wide_to_narrow_bounded(const wchar_t* text, std::size_t length, char* buffer,
                                   std::size_t size);

// The length of the longest prefix of the narrow text `text` (`length`
// bytes) that has at most `limit` bytes and does not end inside a
// multi-byte character.
std::size_t narrow_prefix_length(const char* text, std::size_t length, std::size_t limit);

// Stands in for _vsnprintf(buffer, count, format, args) on a buffer of
// count + 1 bytes: keeps at most the first `count` bytes of the output and
// terminates them (buffer[count] is always set to zero, so the caller need
// not clear the buffer). A format with a "%n" conversion gives an empty
// text and is never passed to the runtime.
void format_narrow(char* buffer, std::size_t count, const char* format, va_list args);

// Stands in for _vswprintf_c_l(buffer, count, format, NULL, args): the
// terminator counts within `count`, so at most the first count - 1 wide
// characters are kept, always terminated (also where the runtime reports the
// cut as an error, as glibc's vswprintf does). A "%n" conversion gives an
// empty text.
void format_wide_counted(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args);

// Stands in for _vsnwprintf_s(buffer, count + 1, count, format, args) on a
// buffer of count + 1 wide characters: at most the first `count` wide
// characters and a terminator. A "%n" conversion gives an empty text.
void format_wide_truncated(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args);

// How the wide formatters read "%s" with flags, a width or a precision, and
// "%S": true where "%s" takes a narrow string and "%S" a wide one (glibc),
// false where it is the other way round (the Windows runtime).
bool wide_format_s_is_narrow();

// The wall-clock time now: whole seconds since 1970-01-01 00:00:00 UTC and
// the microseconds of that second (0 to 999999). POSIX: one
// clock_gettime(CLOCK_REALTIME), inline (a call into the vDSO on Linux).
// Windows: std::chrono::system_clock.
void wall_clock(std::int64_t& seconds, std::int32_t& microseconds) noexcept;

// The identifier of the calling thread as the platform's thread tools show
// it: the kernel thread id (gettid) on Linux, GetCurrentThreadId on Windows.
// 0 stands for no thread. Not cached (one system call): callers keep it.
std::uint64_t current_thread_id();

// Whether the process is ending and the system has already ended every
// other thread, as on Windows while ExitProcess unloads the DLLs and their
// static objects are destroyed (stands in for RtlDllShutdownInProgress).
// A thread's owner must then neither wait for it nor take a lock it shared:
// the thread is gone and a lock it held stays taken. Always false on POSIX,
// where other threads keep running while exit() destroys static objects.
//
// The exit rule: while this is true, whatever the library destroys (the
// process-wide logger, its sinks, their files and workers, the per-thread
// buffers) touches nothing another thread may have held: no join or signal
// of a worker, no lock of the library, of Boost or of the C runtime, which
// _close takes for its descriptor and a thread ended inside _write holds.
// The system closes the handles and takes the memory back, and no line is
// buffered. A wait for such a lock deadlocks, or since Vista makes the
// system end the process on the spot, skipping the rest of the detach.
// platform::file (file_io.h) leaves its descriptor open then.
bool other_threads_ended();

// Starts `body` on a thread of the library's own (a rotation worker, a
// sender), with every asynchronous signal blocked there, so that a signal
// sent to the process runs the application's handler on one of the
// application's threads, never on a library thread that may hold a lock
// of the sink the handler logs through. POSIX: pthread_sigmask around the
// thread's creation (the new thread inherits the mask). Windows: a plain
// std::thread. Throws std::system_error when no thread can start.
std::thread start_library_thread(std::function<void()> body);

// Registers handlers around fork(): `prepare` runs in the parent just before
// the fork, `parent` in the parent and `child` in the child just after it
// (any may be null). Handlers registered later prepare first and run their
// parent and child handlers last, so a subsystem registered after another
// one nests inside it. The child has only the thread that called fork():
// `child` must leave every lock free and every count of other threads'
// work at zero. POSIX: pthread_atfork. Windows has no fork(): nothing is
// registered. Returns 0 or the error number.
int add_fork_handlers(void (*prepare)(), void (*parent)(), void (*child)());

// Stands in for _write(2, ...): writes `length` bytes straight to the
// standard error descriptor, without the C runtime's stream lock, so it may
// run in a signal handler. Errors are ignored.
void write_standard_error(const char* text, std::size_t length);

// The per-thread reusable strings, one slot per user. Each keeps its
// capacity between calls, so a steady stream of lines allocates nothing;
// `busy` is the user's own mark for a call that re-enters on the same thread.
enum scratch_slot { dispatch_copy_slot, clog_line_slot, joined_line_slot, scratch_slot_count };

struct scratch_buffer {
  std::string text;
  bool busy = false;
  // Set by the user while its line is with the sinkers, which may log again.
  bool handing_over = false;
};

// The calling thread's buffer for `slot`, made on its first use. Null once
// the thread's buffers have been released at thread exit (a line logged
// later, from the destructor of a thread_local or, on the main thread, of a
// static object), or where they cannot be made: the caller then uses a
// string of its own. Never throws.
//
// POSIX: a thread_local whose destructor sets a trivially destructible flag.
// Windows: fiber local storage (FlsAlloc, FlsGetValue, FlsSetValue) whose
// callback frees the buffers, with a thread local storage mark (TlsSetValue)
// that the release happened; no C++ thread_local with a destructor, which
// the MinGW runtime does not run reliably at thread exit. Buffers first made
// after the release are freed once the thread has ended, when another
// thread makes its own.
scratch_buffer* thread_scratch(scratch_slot slot);

#ifndef _WIN32
inline void wall_clock(std::int64_t& seconds, std::int32_t& microseconds) noexcept {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  seconds = static_cast<std::int64_t>(now.tv_sec);
  microseconds = static_cast<std::int32_t>(now.tv_nsec / 1000);
}
#endif

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_PLATFORM_H_
