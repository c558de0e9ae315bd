#pragma once

// Clang's thread-safety attributes: a member marked LOCKING_GUARDED_BY(m) may only be touched while m is
// held, and clang -Wthread-safety proves it at compile time. Other compilers see nothing.
#if defined(__clang__)
#define LOCKING_ATTRIBUTE(x) __attribute__((x))
#else
#define LOCKING_ATTRIBUTE(x)
#endif

#define LOCKING_CAPABILITY(name) LOCKING_ATTRIBUTE(capability(name))
#define LOCKING_SCOPED_CAPABILITY LOCKING_ATTRIBUTE(scoped_lockable)
#define LOCKING_GUARDED_BY(x) LOCKING_ATTRIBUTE(guarded_by(x))
#define LOCKING_PT_GUARDED_BY(x) LOCKING_ATTRIBUTE(pt_guarded_by(x))
#define LOCKING_ACQUIRED_BEFORE(...) LOCKING_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define LOCKING_ACQUIRED_AFTER(...) LOCKING_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define LOCKING_REQUIRES(...) LOCKING_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define LOCKING_REQUIRES_SHARED(...) LOCKING_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define LOCKING_ACQUIRE(...) LOCKING_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define LOCKING_ACQUIRE_SHARED(...) LOCKING_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define LOCKING_RELEASE(...) LOCKING_ATTRIBUTE(release_capability(__VA_ARGS__))
#define LOCKING_RELEASE_SHARED(...) LOCKING_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define LOCKING_RELEASE_GENERIC(...) LOCKING_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define LOCKING_TRY_ACQUIRE(...) LOCKING_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define LOCKING_TRY_ACQUIRE_SHARED(...) LOCKING_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define LOCKING_EXCLUDES(...) LOCKING_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define LOCKING_ASSERT_CAPABILITY(x) LOCKING_ATTRIBUTE(assert_capability(x))
#define LOCKING_RETURN_CAPABILITY(x) LOCKING_ATTRIBUTE(lock_returned(x))
// Leaves one function out of the analysis; say beside it why the access is safe without the lock.
#define LOCKING_NO_THREAD_SAFETY_ANALYSIS LOCKING_ATTRIBUTE(no_thread_safety_analysis)
