#ifndef NOLT_CLOG_H_
#define NOLT_CLOG_H_

#include <string>

// Included for callers that derive from CLog and from
// boost::enable_shared_from_this of their own class.
#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <nolt/export.h>
#include <nolt/filesinker.h>
#include <nolt/logger.h>
#include <nolt/printf_args.h>
#include <nolt/property.h>

// A logger with a log file of its own, named by one wide string, and one
// method per level: debug 0, info 1, warn 2, alarm 3, always 4. Independent of
// the process-wide logger: its own priority (threshold), sinkers and file.
//
//   CLog log(L"/var/log/app");          // an existing directory: /var/log/app/LOG
//   CLog log(L"/var/log/app/main.log"); // anything else names the file itself
//   log.info(L"disk %d%% full on %s", 93, L"/dev/sda1");
//   log.warn(std::wstring(L"finished text, no prefix"));
//
// Ownership: a CLog owns its file sink and every sinker added with
// add_sinker(); they are destroyed with it, first-added first (a sinker also
// added to another logger is shared, and destroyed with the last). nolt::logger
// is the only base, so a class of the application may derive from CLog and
// from boost::enable_shared_from_this<its own class>.
//
// Thread safety: the level methods, SetPriority and GetPriority are
// thread-safe and take no lock of their own; the file sink keeps lines whole.
// Construction, destruction and add_sinker() must not overlap other use.
//
// Errors: the constructor throws boost::filesystem::filesystem_error when the
// status of the name cannot be read (for a reason other than absence), and
// whatever the file sink's constructor throws (std::invalid_argument for
// options out of range, std::system_error when its worker thread cannot
// start, std::bad_alloc). A log file that cannot be opened (its directory missing or
// unwritable) is no failure: the sink reports it on standard error
// ("nolt: ...") and through status() and writing(), which CLog inherits, and
// drops and counts the lines. The level methods pass on what the line
// prefix throws (std::runtime_error from the local-time conversion,
// std::bad_alloc) and what a sinker added with add_sinker() throws; the
// file sink throws nothing from a logging call (its faults are reported,
// retried and counted).
class NOLT_API CLog : public nolt::logger {
 public:
  // `name` (taken up to its first zero character) is a path in the platform's
  // form; on Linux it is converted to UTF-8 and a backslash is an ordinary
  // character. An existing directory gets the file "LOG" inside it; any other
  // name is the path of the log file, whose parent directory must exist for
  // anything to be written (no directory is created). An empty name gives a
  // CLog that writes nothing (its sink names the current directory, which
  // cannot be opened: reported once, lines counted). The priority starts at
  // 0.
  explicit CLog(const std::wstring& name);
  // The same with the file sink's rollover size and backup count.
  CLog(const std::wstring& name, const nolt::filesinker::options& file_options);

  // Releases the slots, then the sinkers (the file sink stops its worker and
  // closes the file).
  ~CLog() override;

  // The priority is the logger's threshold: a line passes when its level is
  // at or above it. Any value is accepted: above 4 silences every method, a
  // negative value lets every level through.
  void SetPriority(int level);
  int GetPriority();

  // Printf-style: below the priority the call costs one comparison and reads
  // nothing. Otherwise the message is formatted and cut to 1023 wide
  // characters, the line prefix (level tag, local time, thread tag) goes in
  // front, and each character is narrowed to its low 8 bits (U+0141 arrives
  // as the byte 0x41; no code page is involved), except that a character
  // above U+00FF whose low byte is a line feed, a carriage return or a zero
  // becomes "?", so no text can break or end a line. A null format gives the
  // prefix alone; a "%n" conversion is never honoured (the message is empty).
  //
  // A plain "%s" takes a wide string ("%%s" prints "%ls", as the runtime
  // prints the format with every "%s" read as "%ls"). The calls with
  // arguments take them typed (printf_args.h): every string conversion
  // ("%s", "%ls", "%-10s", "%S") prints the string it is given, wide or
  // narrow (a narrow one decoded as the library's narrow text), a mismatch
  // prints a marker such as "%!d(wchar_t*=name)", and nothing is read as a
  // type it is not. Under C++20 a literal format that does not fit its
  // arguments does not compile.
  //
  // The C-variadic forms read the arguments as the format says, as the
  // platform's wide formatter reads them:
  //   conversion            Linux (glibc)            Windows (MSVC runtime)
  //   "%s", "%ls", "%-10ls" const wchar_t*           const wchar_t*
  //   "%-10s", "%.3s"       const char*, converted   const wchar_t*
  //                         with setlocale()'s
  //                         LC_CTYPE
  //   "%S"                  const wchar_t*           const char*
  // For portable code write "%ls" with flags or a width ("%-10ls").
  //
  // Where the compile-time check is on (printf_args.h), the typed forms
  // take every call and the C-variadic ones are not declared: the two
  // overloads would be ambiguous. The library exports them all the same.
#if !defined(NOLT_PRINTF_CHECKED)
  void debug(NOLT_PRINTF_STRING const wchar_t* format, ...);
  void info(NOLT_PRINTF_STRING const wchar_t* format, ...);
  void warn(NOLT_PRINTF_STRING const wchar_t* format, ...);
  void alarm(NOLT_PRINTF_STRING const wchar_t* format, ...);
  void always(NOLT_PRINTF_STRING const wchar_t* format, ...);
#endif

  // The same calls with arguments, with the priority test inline at the
  // caller: below the priority nothing is called at all.
#if defined(NOLT_PRINTF_CHECKED)
#  define NOLT_CLOG_FORMAT(Args) nolt::wprintf_format<Args...> format
#  define NOLT_CLOG_FORMAT_TEXT format.get()
#else
#  define NOLT_CLOG_FORMAT(Args) const wchar_t* format
#  define NOLT_CLOG_FORMAT_TEXT format
#endif
  template <typename... Args>
  void debug(NOLT_CLOG_FORMAT(Args), Args... args) {
    if (get_minlevel() <= 0) log_typed(0, NOLT_CLOG_FORMAT_TEXT, args...);
  }
  template <typename... Args>
  void info(NOLT_CLOG_FORMAT(Args), Args... args) {
    if (get_minlevel() <= 1) log_typed(1, NOLT_CLOG_FORMAT_TEXT, args...);
  }
  template <typename... Args>
  void warn(NOLT_CLOG_FORMAT(Args), Args... args) {
    if (get_minlevel() <= 2) log_typed(2, NOLT_CLOG_FORMAT_TEXT, args...);
  }
  template <typename... Args>
  void alarm(NOLT_CLOG_FORMAT(Args), Args... args) {
    if (get_minlevel() <= 3) log_typed(3, NOLT_CLOG_FORMAT_TEXT, args...);
  }
  template <typename... Args>
  void always(NOLT_CLOG_FORMAT(Args), Args... args) {
    if (get_minlevel() <= 4) log_typed(4, NOLT_CLOG_FORMAT_TEXT, args...);
  }
#undef NOLT_CLOG_FORMAT
#undef NOLT_CLOG_FORMAT_TEXT
#if defined(NOLT_PRINTF_CHECKED)
  // A format without arguments, which would otherwise become the finished
  // text of the std::wstring forms below.
  void debug(const wchar_t* format) {
    if (get_minlevel() <= 0) log_typed(0, format);
  }
  void info(const wchar_t* format) {
    if (get_minlevel() <= 1) log_typed(1, format);
  }
  void warn(const wchar_t* format) {
    if (get_minlevel() <= 2) log_typed(2, format);
  }
  void alarm(const wchar_t* format) {
    if (get_minlevel() <= 3) log_typed(3, format);
  }
  void always(const wchar_t* format) {
    if (get_minlevel() <= 4) log_typed(4, format);
  }
#endif

  // Finished text: every character, zeros included, narrowed to its low 8
  // bits (a character above U+00FF whose low byte is a line feed, a carriage
  // return or a zero becomes "?") and dispatched as it is, with no prefix, no
  // printf processing and no length limit. Below the priority nothing is
  // converted.
  void debug(const std::wstring& text);
  void info(const std::wstring& text);
  void warn(const std::wstring& text);
  void alarm(const std::wstring& text);
  void always(const std::wstring& text);

  // getter is bound to GetPriority of this object; spare and setter are empty.
  Property<int> priorityProperty;

 private:
  friend class CLogAble;

  // The first boost::shared_ptr share of this CLog that a CLogAble held, so
  // that CLogAble::setLogger recognises a CLog already owned; read and
  // written by CLogAble only, under its lock.
  boost::weak_ptr<CLog> held_share;

  template <typename... Args>
  void log_typed(int level, const wchar_t* format, const Args&... args) {
    const nolt::printf_arg items[nolt::detail::printf_arg_slots(sizeof...(Args))] = {
        nolt::make_printf_arg(args)...};
    log_printf(level, format, nolt::printf_args{items, sizeof...(Args)});
  }
  // Formats and dispatches one line of a call above its priority.
  void log_printf(int level, const wchar_t* format, const nolt::printf_args& args);
  // Dispatches the finished line `text` (`length` bytes, with room for two
  // more after them); `no_line_feed` when it surely holds none.
  void deliver(int level, char* text, std::size_t length, bool no_line_feed);
};

#endif  // NOLT_CLOG_H_
