#pragma once
// Lock rules written as attributes that clang's -Wthread-safety analysis checks at compile time:
// which mutex guards a field (GUARDED_BY), which mutex a function needs held (REQUIRES) or must
// not hold (EXCLUDES), which functions take and give up a lock (ACQUIRE, RELEASE).
//
// The `clang-threads` build (CMakePresets.json) turns every broken rule into an error. Under any
// other compiler the macros expand to nothing, so they cost nothing and change no behaviour.
// libstdc++'s std::mutex carries no such attributes: fields that a rule names are guarded by a
// base::Mutex (base/mutex.h).
//
// THREAD-SAFETY: declarations only.

#if defined(__clang__)
#define VX_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define VX_THREAD_ANNOTATION_(x)
#endif

// A type whose objects are locks (a mutex).
#define CAPABILITY(name) VX_THREAD_ANNOTATION_(capability(name))
// A type whose objects hold a lock from construction to destruction (a lock guard).
#define SCOPED_CAPABILITY VX_THREAD_ANNOTATION_(scoped_lockable)

// A field read and written only with the named mutex held.
#define GUARDED_BY(x) VX_THREAD_ANNOTATION_(guarded_by(x))
// A pointer field whose pointee is read and written only with the named mutex held.
#define PT_GUARDED_BY(x) VX_THREAD_ANNOTATION_(pt_guarded_by(x))
// A mutex that is always taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) VX_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VX_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))

// A function called with the named mutexes held, which it leaves held.
#define REQUIRES(...) VX_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
// A function called with the named mutexes not held (it takes them itself).
#define EXCLUDES(...) VX_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
// A function that takes the named mutexes (on its object when none is named) and returns with
// them held; RELEASE gives them up; TRY_ACQUIRE takes them when it returns `result`.
#define ACQUIRE(...) VX_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VX_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VX_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
// A function that checks at run time (or promises) that the mutex is held.
#define ASSERT_CAPABILITY(x) VX_THREAD_ANNOTATION_(assert_capability(x))
// A function that returns the named mutex.
#define RETURN_CAPABILITY(x) VX_THREAD_ANNOTATION_(lock_returned(x))

// A function the analysis skips: its locking is correct for reasons the analysis cannot follow.
// Every use says why next to it.
#define NO_THREAD_SAFETY_ANALYSIS VX_THREAD_ANNOTATION_(no_thread_safety_analysis)
