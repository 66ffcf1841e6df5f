#ifndef NOLT_CLOGABLE_H_
#define NOLT_CLOGABLE_H_

#include <string>

#include <boost/shared_ptr.hpp>

#include <nolt/clog.h>
#include <nolt/export.h>
#include <nolt/property.h>

// TODO(clogable): contract comment.
class NOLT_API CLogAble {
 public:
  CLogAble();
  virtual ~CLogAble();

  void CreateLogger(const std::wstring& name);
  CLog* getLogger();
  void setLogger(CLog* logger);
  void setLoggerEx(boost::shared_ptr<CLog>& logger);

  Property<CLog*> loggerProperty;

 private:
  boost::shared_ptr<CLog> sharedLogger;
};

#endif  // NOLT_CLOGABLE_H_
