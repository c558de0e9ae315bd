#pragma once

#include "locking/Mutex.h"

#include <chrono>
#include <condition_variable>

namespace TestSupport {

// A one-shot latch: open() releases every thread waiting on it, now and later. A wait gives up
// after its time-out, so a test that never opens the gate fails instead of hanging.
class Gate {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    void open();
    bool isOpen() const;
    // True once the gate is open; false when the time-out passed first.
    bool wait(std::chrono::milliseconds timeout = kDefaultTimeout) const;

private:
    mutable Locking::Mutex m_mutex;
    mutable std::condition_variable m_opened;
    bool m_open LOCKING_GUARDED_BY(m_mutex) = false;
};

} // namespace TestSupport
