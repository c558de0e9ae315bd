#pragma once

#include "ferrow/NotCopyable.h"

#include <mutex>

namespace Ferrow {

class Condition;

// A non-recursive mutex. Also usable with std::lock_guard and std::unique_lock.
class Mutex : Patterns::NotCopyable {
public:
    Mutex() = default;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.try_lock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    friend class Condition;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope; unlock()/relock() in between.
class MutexLocker : Patterns::NotCopyable {
public:
    explicit MutexLocker(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLocker()
    {
        if (m_locked)
            m_mutex.unlock();
    }

    void unlock()
    {
        m_mutex.unlock();
        m_locked = false;
    }
    void relock()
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
