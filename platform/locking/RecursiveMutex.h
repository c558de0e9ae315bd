#pragma once

#include "locking/Annotations.h"

#include <mutex>

namespace Locking {

// A recursive mutex (std::recursive_mutex) known to the analysis as a lock. The analysis does not
// follow re-entry: a function that takes it again while it is held holds it through a call.
class LOCKING_CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() LOCKING_ACQUIRE() { m_mutex.lock(); }
    void unlock() LOCKING_RELEASE() { m_mutex.unlock(); }
    bool try_lock() LOCKING_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

} // namespace Locking
