#pragma once

#include "locking/Annotations.h"

#include <mutex>

namespace Locking {

// Holds a lock (Mutex, RecursiveMutex, SharedMutex exclusively) from construction to the end of the
// scope, like std::lock_guard, where the analysis sees it taken and released. Given two, it takes both
// without deadlock against a thread taking them in the other order, like std::scoped_lock.
template <class Lockable>
class LOCKING_SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Lockable& lockable) LOCKING_ACQUIRE(lockable) : m_first(lockable) { m_first.lock(); }
    ScopedLock(Lockable& first, Lockable& second) LOCKING_ACQUIRE(first, second)
        : m_first(first), m_second(&second)
    {
        std::lock(m_first, *m_second);
    }
    ~ScopedLock() LOCKING_RELEASE()
    {
        m_first.unlock();
        if (m_second)
            m_second->unlock();
    }

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& m_first;
    Lockable* const m_second = nullptr;
};

} // namespace Locking
