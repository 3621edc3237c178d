#pragma once
// Mutex, MutexLock, UniqueLock: std::mutex and its two guards with the attributes clang's lock
// analysis reads (base/thread_annotations.h), so that a field marked GUARDED_BY(mu_) is checked
// at every use.
//
//   base::Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void Bump() EXCLUDES(mu_) { base::MutexLock lock(mu_); ++count_; }
//
// A UniqueLock also waits: it converts to the std::unique_lock that std::condition_variable and
// base::WaitUntil take, and a condition_variable_any takes it as it is. A predicate run inside a
// wait is a lambda of its own to the analysis, which does not know the lock is held there: it
// says so with `mu_.AssertHeld()`.
//
// THREAD-SAFETY: a Mutex is shared by the threads it serialises; a MutexLock or UniqueLock belongs
// to the thread that made it.

#include <mutex>

#include "base/thread_annotations.h"

namespace vellumix::base {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis that the calling code holds this mutex, where it cannot see so itself (a
  // predicate that a condition variable runs under the lock). Checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class UniqueLock;
  std::mutex mu_;
};

// Holds `mu` from construction to the end of the scope (std::lock_guard).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Holds `mu` from construction, may give it up and take it again, and releases it (if held) at
// the end of the scope (std::unique_lock).
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  // For a wait on a std::condition_variable, which gives the lock up and takes it back before it
  // returns: the lock is held again whenever control is back in the caller.
  operator std::unique_lock<std::mutex>&() { return lock_; }  // NOLINT(google-explicit-constructor)

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vellumix::base
