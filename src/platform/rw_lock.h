#ifndef NOLT_PLATFORM_RW_LOCK_H_
#define NOLT_PLATFORM_RW_LOCK_H_

// A reader/writer lock that lets a waiting writer in ahead of new readers,
// so a thread that needs the lock exclusive for a moment gets it while many
// threads keep taking it shared. Meets the SharedMutex requirements, so
// std::shared_lock and std::unique_lock work with it. Not recursive in
// either mode. Unlocking in the child of fork() by the thread that locked it
// before the fork is allowed.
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
#else
  rw_lock() noexcept {
    pthread_rwlockattr_t attributes;
    ::pthread_rwlockattr_init(&attributes);
#  if defined(__GLIBC__)
    ::pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#  endif
    ::pthread_rwlock_init(&lock_word, &attributes);
    ::pthread_rwlockattr_destroy(&attributes);
  }
  ~rw_lock() { ::pthread_rwlock_destroy(&lock_word); }
  void lock() noexcept { ::pthread_rwlock_wrlock(&lock_word); }
  void unlock() noexcept { ::pthread_rwlock_unlock(&lock_word); }
  void lock_shared() noexcept { ::pthread_rwlock_rdlock(&lock_word); }
  void unlock_shared() noexcept { ::pthread_rwlock_unlock(&lock_word); }
#endif
  rw_lock(const rw_lock&) = delete;
  rw_lock& operator=(const rw_lock&) = delete;

 private:
#ifdef _WIN32
  SRWLOCK lock_word;
#else
  pthread_rwlock_t lock_word;
#endif
};

}  // namespace platform
}  // namespace nolt

#endif  // NOLT_PLATFORM_RW_LOCK_H_
