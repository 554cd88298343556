// Lock notes the compiler checks: macros over clang's thread-safety
// attributes (checked with -Wthread-safety), empty for other compilers.
// The analysis skips a function that holds a try block: keep try blocks out
// of functions that take locks (platform/base/start_thread.h starts a thread
// without one).
#pragma once

#if defined(__clang__)
#define ZERIN_THREAD_ATTR(x) __attribute__((x))
#else
#define ZERIN_THREAD_ATTR(x)
#endif

// A type that is a lock (a mutex and the like).
#define CAPABILITY(x) ZERIN_THREAD_ATTR(capability(x))
// An object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY ZERIN_THREAD_ATTR(scoped_lockable)

// A member read or written only while the lock is held.
#define GUARDED_BY(x) ZERIN_THREAD_ATTR(guarded_by(x))
// A pointer whose target is read or written only while the lock is held.
#define PT_GUARDED_BY(x) ZERIN_THREAD_ATTR(pt_guarded_by(x))

// A function the caller calls with the lock held (exclusively / shared).
#define REQUIRES(...) ZERIN_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZERIN_THREAD_ATTR(requires_shared_capability(__VA_ARGS__))
// A function the caller calls without the lock (it takes the lock itself).
#define EXCLUDES(...) ZERIN_THREAD_ATTR(locks_excluded(__VA_ARGS__))

// A function that takes or releases the lock.
#define ACQUIRE(...) ZERIN_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZERIN_THREAD_ATTR(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZERIN_THREAD_ATTR(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZERIN_THREAD_ATTR(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZERIN_THREAD_ATTR(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZERIN_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZERIN_THREAD_ATTR(try_acquire_shared_capability(__VA_ARGS__))

// A function returning a reference to the lock, so callers' notes can name it.
#define RETURN_CAPABILITY(x) ZERIN_THREAD_ATTR(lock_returned(x))
// Says the lock is held where the analysis cannot see it.
#define ASSERT_CAPABILITY(x) ZERIN_THREAD_ATTR(assert_capability(x))

// A function the analysis skips; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ZERIN_THREAD_ATTR(no_thread_safety_analysis)
