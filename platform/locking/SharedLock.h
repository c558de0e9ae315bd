#pragma once

#include "locking/Annotations.h"

namespace Locking {

// Holds a SharedMutex for reading from construction to the end of the scope, like std::shared_lock.
template <class Lockable>
class LOCKING_SCOPED_CAPABILITY SharedLock {
public:
    explicit SharedLock(Lockable& lockable) LOCKING_ACQUIRE_SHARED(lockable) : m_lockable(lockable)
    {
        m_lockable.lock_shared();
    }
    ~SharedLock() LOCKING_RELEASE() { m_lockable.unlock_shared(); }

    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    Lockable& m_lockable;
};

} // namespace Locking
