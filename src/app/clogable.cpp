#include <nolt/clogable.h>

#include <boost/bind/bind.hpp>
#include <boost/weak_ptr.hpp>

CLogAble::CLogAble() { bind_slots(); }

CLogAble::CLogAble(const CLogAble& other) : sharedLogger(other.sharedLogger) { bind_slots(); }

CLogAble& CLogAble::operator=(const CLogAble& other) {
  sharedLogger = other.sharedLogger;
  return *this;
}

// sharedLogger, declared after loggerProperty, is released first.
CLogAble::~CLogAble() {}

void CLogAble::bind_slots() {
  loggerProperty.getter = boost::bind(&CLogAble::getLogger, this);
  loggerProperty.setter = boost::bind(&CLogAble::setLogger, this, boost::placeholders::_1);
}

// Each replacement swaps the new share in and drops the previous one last, so
// the previous logger is let go only once the new one is in place.
void CLogAble::CreateLogger(const std::wstring& name) {
  boost::shared_ptr<CLog> fresh(new CLog(name));
  sharedLogger.swap(fresh);
}

CLog* CLogAble::getLogger() { return sharedLogger.get(); }

void CLogAble::setLogger(CLog* logger) {
  if (logger != nullptr && logger == sharedLogger.get()) return;
  boost::shared_ptr<CLog> fresh;
  if (logger != nullptr) fresh = logger->weak_from_this().lock();
  if (!fresh) fresh.reset(logger);
  sharedLogger.swap(fresh);
}

void CLogAble::setLoggerEx(boost::shared_ptr<CLog>& logger) {
  boost::shared_ptr<CLog> share(logger);
  sharedLogger.swap(share);
}
