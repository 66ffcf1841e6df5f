#ifndef NOLT_CLOG_H_
#define NOLT_CLOG_H_

#include <string>

#include <nolt/export.h>
#include <nolt/logger.h>
#include <nolt/property.h>

// TODO(clog): contract comment.
class NOLT_API CLog : public nolt::logger {
 public:
  explicit CLog(const std::wstring& name);
  ~CLog() override;

  void SetPriority(int level);
  int GetPriority();

  void debug(const wchar_t* format, ...);
  void info(const wchar_t* format, ...);
  void warn(const wchar_t* format, ...);
  void alarm(const wchar_t* format, ...);
  void always(const wchar_t* format, ...);

  void debug(const std::wstring& text);
  void info(const std::wstring& text);
  void warn(const std::wstring& text);
  void alarm(const std::wstring& text);
  void always(const std::wstring& text);

  Property<int> priorityProperty;
};

#endif  // NOLT_CLOG_H_
