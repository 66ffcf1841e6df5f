#ifndef NOLT_LOG_MACROS_H_
#define NOLT_LOG_MACROS_H_

#include <string>

#include <nolt/clog.h>
#include <nolt/global_logger.h>
#include <nolt/lines.h>
#include <nolt/logger.h>

// Logging macros that test the threshold before anything else: below it the
// format arguments are not evaluated at all (a call that builds its
// argument costs nothing when its line is dropped). Each macro is one
// statement, evaluates its logger and level expressions once, and takes the
// format and arguments of the call it stands for.
//
//   NOLT_LOG(level, format, ...)          the process-wide logger, lines made by
//                                         nolt_string (narrow or wide format)
//   NOLT_DEBUG(format, ...), NOLT_INFO, NOLT_WARN, NOLT_ALARM, NOLT_ALWAYS
//                                         the same at levels 0 to 4
//   NOLT_LOG_TO(logger, level, format, ...)
//                                         any nolt::logger, lines by nolt_string
//   NOLT_CLOG(clog, method, format, ...)  a CLog method: debug, info, warn,
//                                         alarm or always, either form
//
//   NOLT_WARN("disk %d%% full on %s", percent(), "/var");   // percent() runs
//                                                           // only at warn or lower
//   NOLT_CLOG(log, info, L"job %d done", next_job());
//
// Source location: where NOLT_LOG_SOURCE_LOCATION is defined to 1 before this
// header is included (or for a whole target, with target_compile_definitions),
// each message made through these macros starts with the source file's name
// and the line of the call, "main.cpp:42: disk 93% full". It counts within the
// message's length limit. The format must then be a string (narrow or wide,
// as the call takes); the line layout is otherwise unchanged. Off by default:
// messages are then exactly what the call would make.
//
// Thread safety and errors: those of the call each macro makes.

#if defined(NOLT_LOG_SOURCE_LOCATION) && (NOLT_LOG_SOURCE_LOCATION + 0)
#  define NOLT_DETAIL_LOCATED 1
#else
#  define NOLT_DETAIL_LOCATED 0
#endif

namespace nolt {
namespace detail {

// The levels of the CLog methods, for NOLT_CLOG.
constexpr int clog_level_debug = 0;
constexpr int clog_level_info = 1;
constexpr int clog_level_warn = 2;
constexpr int clog_level_alarm = 3;
constexpr int clog_level_always = 4;

// The file name of a path: what follows its last '/' or '\'.
template <typename Char>
constexpr const Char* file_name(const Char* path) {
  const Char* name = path;
  for (const Char* at = path; *at != 0; ++at) {
    if (*at == '/' || *at == '\\') name = at + 1;
  }
  return name;
}

// A format with the location conversions in front: "%s:%d: " + format. A
// null format gives the location alone.
template <typename Char>
std::basic_string<Char> located_format(const Char* format) {
  static const Char location[] = {'%', 's', ':', '%', 'd', ':', ' ', 0};
  std::basic_string<Char> located(location);
  if (format != nullptr) located += format;
  return located;
}

// nolt_string with the file name and line in front of the message.
template <typename... Args>
std::string located_line(int level, const char* file, const wchar_t*, int line, const char* format,
                         Args... args) {
  return nolt_string(level, file, line, located_format(format).c_str(), file_name(file), line,
                     args...);
}
template <typename... Args>
std::string located_line(int level, const char* file, const wchar_t* wide_file, int line,
                         const wchar_t* format, Args... args) {
  return nolt_string(level, file, line, located_format(format).c_str(), file_name(wide_file), line,
                     args...);
}

// A CLog method (`call`, taking what the method takes) with the file name and
// line in front of the message.
template <typename Call, typename... Args>
void located_clog(const Call& call, const wchar_t* wide_file, int line, const wchar_t* format,
                  Args... args) {
  call(located_format(format).c_str(), file_name(wide_file), line, args...);
}
template <typename Call>
void located_clog(const Call& call, const wchar_t* wide_file, int line, const std::wstring& text) {
  call(std::wstring(file_name(wide_file)) + L":" + std::to_wstring(line) + L": " + text);
}

}  // namespace detail
}  // namespace nolt

#define NOLT_DETAIL_WIDE(text) L"" text

#if NOLT_DETAIL_LOCATED
#  define NOLT_DETAIL_LINE(level, ...) \
    ::nolt::detail::located_line(level, __FILE__, NOLT_DETAIL_WIDE(__FILE__), __LINE__, __VA_ARGS__)
#  define NOLT_DETAIL_CLOG_CALL(log, method, ...)                                                \
    ::nolt::detail::located_clog([&log](const auto&... nolt_arg_) { log.method(nolt_arg_...); }, \
                                 NOLT_DETAIL_WIDE(__FILE__), __LINE__, __VA_ARGS__)
#else
#  define NOLT_DETAIL_LINE(level, ...) ::nolt::nolt_string(level, __FILE__, __LINE__, __VA_ARGS__)
#  define NOLT_DETAIL_CLOG_CALL(log, method, ...) log.method(__VA_ARGS__)
#endif

#define NOLT_LOG_TO(target, level, ...)                                      \
  do {                                                                       \
    ::nolt::logger& nolt_target_ = (target);                                 \
    const int nolt_level_ = (level);                                         \
    if (nolt_level_ >= nolt_target_.get_minlevel()) {                        \
      nolt_target_(nolt_level_, NOLT_DETAIL_LINE(nolt_level_, __VA_ARGS__)); \
    }                                                                        \
  } while (false)

#define NOLT_LOG(level, ...) \
  NOLT_LOG_TO(::boost::detail::thread::singleton<::nolt::logger>::instance(), level, __VA_ARGS__)
#define NOLT_DEBUG(...) NOLT_LOG(0, __VA_ARGS__)
#define NOLT_INFO(...) NOLT_LOG(1, __VA_ARGS__)
#define NOLT_WARN(...) NOLT_LOG(2, __VA_ARGS__)
#define NOLT_ALARM(...) NOLT_LOG(3, __VA_ARGS__)
#define NOLT_ALWAYS(...) NOLT_LOG(4, __VA_ARGS__)

#define NOLT_CLOG(clog, method, ...)                                       \
  do {                                                                     \
    CLog& nolt_clog_ = (clog);                                             \
    if (::nolt::detail::clog_level_##method >= nolt_clog_.GetPriority()) { \
      NOLT_DETAIL_CLOG_CALL(nolt_clog_, method, __VA_ARGS__);              \
    }                                                                      \
  } while (false)

#endif  // NOLT_LOG_MACROS_H_
