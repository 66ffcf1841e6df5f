#include <nolt/clogable.h>

#include <mutex>

#include <boost/bind/bind.hpp>
#include <boost/weak_ptr.hpp>

namespace {

// Guards CLog::held_share of every CLog: two CLogAble objects on different
// threads may take shares of one CLog at once. Never destroyed, so an object
// that changes its logger from a static destructor still finds it.
std::mutex& held_share_lock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

}  // namespace

void CLogAble::note_share(const boost::shared_ptr<CLog>& share) {
  const std::lock_guard<std::mutex> hold(held_share_lock());
  if (share->held_share.expired()) share->held_share = share;
}

boost::shared_ptr<CLog> CLogAble::owning_share(CLog* logger) {
  const std::lock_guard<std::mutex> hold(held_share_lock());
  boost::shared_ptr<CLog> share = logger->held_share.lock();
  if (!share) {
    share.reset(logger);
    logger->held_share = share;
  }
  return share;
}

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
  note_share(fresh);
  sharedLogger.swap(fresh);
}

CLog* CLogAble::getLogger() { return sharedLogger.get(); }

void CLogAble::setLogger(CLog* logger) {
  if (logger != nullptr && logger == sharedLogger.get()) return;
  boost::shared_ptr<CLog> fresh;
  if (logger != nullptr) fresh = owning_share(logger);
  sharedLogger.swap(fresh);
}

void CLogAble::setLoggerEx(boost::shared_ptr<CLog>& logger) {
  boost::shared_ptr<CLog> share(logger);
  if (share) note_share(share);
  sharedLogger.swap(share);
}
