// Thread-safety annotations in the style Clang checks with -Wthread-safety: a class that is a
// lock is a CAPABILITY, a member a lock protects is GUARDED_BY it, functions that take or give
// back a lock say so. Other compilers see nothing; the annotations then only document.
#pragma once

#if defined(__clang__)
#define ZK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) ZK_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY ZK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) ZK_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) ZK_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ACQUIRE(...) ZK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZK_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define REQUIRES(...) ZK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// For a function whose locking the analysis cannot follow (a lock taken only when it exists).
#define NO_THREAD_SAFETY_ANALYSIS ZK_THREAD_ANNOTATION(no_thread_safety_analysis)

// The analysis does not see through std::lock_guard of the GNU library: scoped holds of our own
// locks use platform::TCriticalSectionLock (platform/sync.h).
