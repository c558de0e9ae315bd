#pragma once

#include "locking/Annotations.h"
#include "locking/Mutex.h"

#include <mutex>

namespace Locking {

// Holds a Mutex like std::unique_lock: taken at construction, released at the end of the scope, and
// unlock()/lock() in between. A std::condition_variable waits with native(); the wait hands the mutex
// back held, so the analysis keeps counting it as held across the wait.
class LOCKING_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) LOCKING_ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~UniqueLock() LOCKING_RELEASE() {}

    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() LOCKING_ACQUIRE() { m_lock.lock(); }
    void unlock() LOCKING_RELEASE() { m_lock.unlock(); }

    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

} // namespace Locking
