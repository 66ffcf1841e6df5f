#ifndef NOLT_CLOG_H_
#define NOLT_CLOG_H_

#include <string>

// Included for callers that derive from CLog and from
// boost::enable_shared_from_this of their own class.
#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <nolt/export.h>
#include <nolt/logger.h>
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
// add_sinker(); they are destroyed with it, first-added first. nolt::logger
// is the only base, so a class of the application may derive from CLog and
// from boost::enable_shared_from_this<its own class>.
//
// Thread safety: the level methods, SetPriority and GetPriority are
// thread-safe and take no lock of their own; the file sink keeps lines whole.
// Construction, destruction and add_sinker() must not overlap other use.
//
// Errors: the constructor throws boost::filesystem::filesystem_error when the
// status of the name cannot be read (for a reason other than absence), and
// whatever the file sink's constructor throws (boost::thread_resource_error,
// std::bad_alloc). A log file that cannot be opened (its directory missing or
// unwritable) is no failure: the sink reports it on standard error
// ("nolt: ...") and through status() and writing(), which CLog inherits, and
// drops and counts the lines. The level methods
// pass on what the line prefix and the sinkers throw (a filesystem error of a
// rollover, std::bad_alloc) and report nothing of their own.
class NOLT_API CLog : public nolt::logger {
 public:
  // `name` (taken up to its first zero character) is a path in the platform's
  // form; on Linux it is converted to UTF-8 and a backslash is an ordinary
  // character. An existing directory gets the file "LOG" inside it; any other
  // name is the path of the log file, whose parent directory must exist for
  // anything to be written (no directory is created). An empty name gives a
  // CLog that writes nothing. The priority starts at 0.
  explicit CLog(const std::wstring& name);

  // Releases the slots, then the sinkers (the file sink stops its worker and
  // closes the file).
  ~CLog() override;

  // The priority is the logger's threshold: a line passes when its level is
  // at or above it. Any value is accepted: above 4 silences every method, a
  // negative value lets every level through.
  void SetPriority(int level);
  int GetPriority();

  // Printf-style: below the priority the call costs one comparison and reads
  // nothing. Otherwise every "%s" of the format is first rewritten to "%ls",
  // the message is formatted and cut to 1023 wide characters, the line prefix
  // (level tag, local time, thread tag) goes in front, and each character is
  // narrowed to its low 8 bits (U+0141 arrives as the byte 0x41; no code page
  // is involved). A null format gives the prefix alone; a format the
  // formatter rejects gives the prefix alone too; a "%n" conversion is never
  // honoured. "%%s" prints "%ls".
  //
  // Only the exact pair "%s" is rewritten. The other string conversions take
  // the argument the platform's wide formatter expects:
  //   conversion            Linux (glibc)            Windows (MSVC runtime)
  //   "%s" (rewritten)      const wchar_t*           const wchar_t*
  //   "%ls", "%-10ls"       const wchar_t*           const wchar_t*
  //   "%-10s", "%.3s"       const char*, converted   const wchar_t*
  //                         with setlocale()'s
  //                         LC_CTYPE
  //   "%S"                  const wchar_t*           const char*
  // For portable code write "%ls" with flags or a width ("%-10ls").
  void debug(const wchar_t* format, ...);
  void info(const wchar_t* format, ...);
  void warn(const wchar_t* format, ...);
  void alarm(const wchar_t* format, ...);
  void always(const wchar_t* format, ...);

  // The same calls with arguments, with the priority test inline at the
  // caller: below the priority nothing is called at all. Passing lines on
  // to the out-of-line forms above keeps their behaviour.
  template <typename... Args>
  void debug(const wchar_t* format, Args... args) {
    if (get_minlevel() <= 0) printf_form (&CLog::debug)(this, format, args...);
  }
  template <typename... Args>
  void info(const wchar_t* format, Args... args) {
    if (get_minlevel() <= 1) printf_form (&CLog::info)(this, format, args...);
  }
  template <typename... Args>
  void warn(const wchar_t* format, Args... args) {
    if (get_minlevel() <= 2) printf_form (&CLog::warn)(this, format, args...);
  }
  template <typename... Args>
  void alarm(const wchar_t* format, Args... args) {
    if (get_minlevel() <= 3) printf_form (&CLog::alarm)(this, format, args...);
  }
  template <typename... Args>
  void always(const wchar_t* format, Args... args) {
    if (get_minlevel() <= 4) printf_form (&CLog::always)(this, format, args...);
  }

  // Finished text: every character, zeros included, narrowed to its low 8
  // bits and dispatched as it is, with no prefix, no printf processing and no
  // length limit. Below the priority nothing is converted.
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

  // Calls one of the C-variadic level methods through a member pointer, so
  // the templates above never select themselves.
  using printf_method = void (CLog::*)(const wchar_t*, ...);
  struct printf_call {
    printf_method method;
    template <typename... Args>
    void operator()(CLog* log, const wchar_t* format, Args... args) const {
      (log->*method)(format, args...);
    }
  };
  static printf_call printf_form(printf_method method) { return printf_call{method}; }
};

#endif  // NOLT_CLOG_H_
