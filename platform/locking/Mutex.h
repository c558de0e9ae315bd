#pragma once

#include "locking/Annotations.h"

#include <mutex>

namespace Locking {

// A non-recursive mutex (std::mutex) that clang's thread-safety analysis knows as a lock.
class LOCKING_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() LOCKING_ACQUIRE() { m_mutex.lock(); }
    void unlock() LOCKING_RELEASE() { m_mutex.unlock(); }
    bool try_lock() LOCKING_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // The std::mutex itself, for a std::unique_lock that a std::condition_variable waits with.
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

} // namespace Locking
