#pragma once

#include "ferrow/NotCopyable.h"
#include "locking/Annotations.h"

#include <mutex>

namespace Ferrow {

class Condition;

// A non-recursive mutex. Also usable with std::lock_guard and std::unique_lock; clang's thread-safety
// analysis follows it when it is held through a MutexLocker or lock()/unlock().
class LOCKING_CAPABILITY("mutex") Mutex : Patterns::NotCopyable {
public:
    Mutex() = default;

    void lock() LOCKING_ACQUIRE() { m_mutex.lock(); }
    void unlock() LOCKING_RELEASE() { m_mutex.unlock(); }
    bool tryLock() LOCKING_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    bool try_lock() LOCKING_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class Condition;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope; unlock()/relock() in between.
class LOCKING_SCOPED_CAPABILITY MutexLocker : Patterns::NotCopyable {
public:
    explicit MutexLocker(Mutex& mutex) LOCKING_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLocker() LOCKING_RELEASE()
    {
        if (m_locked)
            m_mutex.unlock();
    }

    void unlock() LOCKING_RELEASE()
    {
        m_mutex.unlock();
        m_locked = false;
    }
    void relock() LOCKING_ACQUIRE()
    {
        m_mutex.lock();
        m_locked = true;
    }
    Mutex& mutex() const { return m_mutex; }

private:
    Mutex& m_mutex;
    bool m_locked = true;
};

} // namespace Ferrow
