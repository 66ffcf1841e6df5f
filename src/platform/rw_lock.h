#ifndef NOLT_PLATFORM_RW_LOCK_H_
#define NOLT_PLATFORM_RW_LOCK_H_

// A reader/writer lock that lets a waiting writer in ahead of new readers,
// so a thread that needs the lock exclusive for a moment gets it while many
// threads keep taking it shared. Meets the SharedMutex requirements, so
// std::shared_lock and std::unique_lock work with it. Not recursive in
// either mode. In the child of fork() a lock the parent held exclusive is not
// unlocked (glibc ties it to the thread id, which the child's thread does not
// share) but made new with reset_in_child().
// POSIX: pthread_rwlock_t, preferring writers where glibc offers it
// (PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP). Windows: SRWLOCK.

#ifdef _WIN32
#  include "platform/windows_api.h"
#else
#  include <pthread.h>
#endif

namespace nolt {
namespace platform {

class rw_lock {
 public:
#ifdef _WIN32
  rw_lock() noexcept { ::InitializeSRWLock(&lock_word); }
  void lock() noexcept { ::AcquireSRWLockExclusive(&lock_word); }
  void unlock() noexcept { ::ReleaseSRWLockExclusive(&lock_word); }
  void lock_shared() noexcept { ::AcquireSRWLockShared(&lock_word); }
  void unlock_shared() noexcept { ::ReleaseSRWLockShared(&lock_word); }
  void reset_in_child() noexcept { ::InitializeSRWLock(&lock_word); }
#else
  rw_lock() noexcept { init(); }
  ~rw_lock() { ::pthread_rwlock_destroy(&lock_word); }
  void lock() noexcept { ::pthread_rwlock_wrlock(&lock_word); }
  void unlock() noexcept { ::pthread_rwlock_unlock(&lock_word); }
  void lock_shared() noexcept { ::pthread_rwlock_rdlock(&lock_word); }
  void unlock_shared() noexcept { ::pthread_rwlock_unlock(&lock_word); }
  // Makes the lock new and free; for the child of fork() only, whose one
  // thread is the only one that can have used it.
  void reset_in_child() noexcept { init(); }
#endif
  rw_lock(const rw_lock&) = delete;
  rw_lock& operator=(const rw_lock&) = delete;

 private:
#ifndef _WIN32
  void init() noexcept {
    pthread_rwlockattr_t attributes;
    ::pthread_rwlockattr_init(&attributes);
#  if defined(__GLIBC__)
    ::pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#  endif
    ::pthread_rwlock_init(&lock_word, &attributes);
    ::pthread_rwlockattr_destroy(&attributes);
  }
#endif
#ifdef _WIN32
  SRWLOCK lock_word;
#else
  pthread_rwlock_t lock_word;
#endif
};

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_RW_LOCK_H_
