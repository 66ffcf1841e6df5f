#ifndef NOLT_CLOGABLE_H_
#define NOLT_CLOGABLE_H_

#include <string>

#include <boost/shared_ptr.hpp>

#include <nolt/clog.h>
#include <nolt/export.h>
#include <nolt/property.h>

// A base for application classes that gives each object a CLog, held through
// a boost::shared_ptr: created by name, handed over as a raw pointer, or
// shared with other owners. A CLog lives until its last owner lets go; its
// destruction closes its file. CLogAble does no logging itself:
//
//   class worker : public CLogAble {
//    public:
//     worker() { CreateLogger(L"/var/log/app/worker.log"); }
//     void run() { getLogger()->info(L"started %d jobs", 4); }
//   };
//
// Copying an object shares its logger; the copy's slots act on the copy.
//
// Thread safety: the logger's share count is atomic, so one CLog may be let go
// on several threads at once and is destroyed once. CreateLogger, setLogger
// and setLoggerEx take a process-wide lock for the moment they note a
// share, so different objects may take shares of one CLog at once. The members of one object
// are not protected: CreateLogger, setLogger, setLoggerEx, assignment and
// destruction must not overlap any other use of the same object, getLogger
// and the slots included. Logging through the held CLog follows CLog.
class NOLT_API CLogAble {
 public:
  // No logger; the slots are bound to this object.
  CLogAble();

  // Shares `other`'s logger; the slots are bound to this object.
  CLogAble(const CLogAble& other);

  // Shares `other`'s logger in place of this object's; the slots stay bound
  // to this object.
  CLogAble& operator=(const CLogAble& other);

  // Lets go of the logger, then releases the slots.
  virtual ~CLogAble();

  // Holds a new CLog made from `name` (see CLog's constructor), this object
  // its only owner. The new CLog is complete before the previous one is let
  // go, so when both name one file it is opened a second time first. Passes
  // on whatever the construction throws; the previous logger then stays held.
  void CreateLogger(const std::wstring& name);

  // The held logger, or null. Takes no share: the pointer is valid only while
  // this object holds the logger.
  CLog* getLogger();

  // Takes over `logger`, which must come from `new`, in place of the previous
  // logger; null leaves the object without one. The logger already held
  // changes nothing. A CLog that a CLogAble holds or has held (made by
  // CreateLogger, handed to setLogger or setLoggerEx of any CLogAble) and
  // that is still alive is shared with its owners, as setLoggerEx does, never
  // owned twice. A CLog owned in any other way must not be passed: one that
  // only the caller's own boost::shared_ptr owns (hand that pointer to
  // setLoggerEx instead), a std::shared_ptr, a member, the stack. Throws
  // std::bad_alloc only, after destroying `logger`; the previous logger then
  // stays held.
  void setLogger(CLog* logger);

  // Holds a share of `logger` in place of the previous logger; the argument
  // is not changed. An empty pointer leaves the object without a logger;
  // the logger already held changes nothing. Does not throw.
  void setLoggerEx(boost::shared_ptr<CLog>& logger);

  // getter is bound to getLogger and setter to setLogger of this object;
  // spare is empty.
  Property<CLog*> loggerProperty;

 private:
  void bind_slots();

  // Notes `share` as the owning share of its CLog unless a live one is noted.
  static void note_share(const boost::shared_ptr<CLog>& share);
  // The noted owning share of `logger`, or else a new share that owns it and
  // is noted (destroying `logger` if that throws std::bad_alloc).
  static boost::shared_ptr<CLog> owning_share(CLog* logger);

  boost::shared_ptr<CLog> sharedLogger;
};

#endif  // NOLT_CLOGABLE_H_
