/*
 * Forwards each operation to std::shared_mutex and adds the attribute that tells clang's analysis
 * whether an exclusive or a shared hold is gained or given up.
 */
#pragma once

#include "locking/Annotations.h"

#include <shared_mutex>

namespace Locking {

// A reader-writer lock (std::shared_mutex): ScopedLock takes it exclusively, SharedLock for reading.
class LOCKING_CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() LOCKING_ACQUIRE() { m_mutex.lock(); }
    void unlock() LOCKING_RELEASE() { m_mutex.unlock(); }
    // The true names the return value that means success, so the analysis counts the lock as held
    // only on that branch.
    bool try_lock() LOCKING_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void lock_shared() LOCKING_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() LOCKING_RELEASE_SHARED() { m_mutex.unlock_shared(); }
    bool try_lock_shared() LOCKING_TRY_ACQUIRE_SHARED(true) { return m_mutex.try_lock_shared(); }

private:
    std::shared_mutex m_mutex;
};

} // namespace Locking
