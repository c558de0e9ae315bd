#pragma once

#include "ferrow/LockFile.h"

#include <chrono>

namespace TestSupport {

// Shortens how long a waiting Ferrow::LockFile retries, for a test that holds a lock the code
// under test waits for; the previous wait time is back when the object goes.
class LockWaitOverride {
public:
    explicit LockWaitOverride(std::chrono::milliseconds wait) : m_previous(Ferrow::LockFile::waitTime())
    {
        Ferrow::LockFile::setWaitTime(wait);
    }
    ~LockWaitOverride() { Ferrow::LockFile::setWaitTime(m_previous); }
    LockWaitOverride(const LockWaitOverride&) = delete;
    LockWaitOverride& operator=(const LockWaitOverride&) = delete;

private:
    std::chrono::milliseconds m_previous;
};

} // namespace TestSupport
