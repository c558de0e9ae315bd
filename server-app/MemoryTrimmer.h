#pragma once

#include "locking/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <thread>

namespace BreviaServer {

// Hands back to the system the memory that the C allocator keeps after large frees (the queues of
// readers dropped at their limit, a finished load): at each interval its own thread reads the free bytes
// held in the allocator's arenas and, when they rose by the threshold, releases their free pages with
// malloc_trim.
// Nothing of it runs on the threads that serve clients. Destruction stops and joins the thread.
class MemoryTrimmer
{
public:
    explicit MemoryTrimmer(std::chrono::milliseconds interval = std::chrono::seconds(5),
                           size_t thresholdBytes = size_t(16) << 20);
    ~MemoryTrimmer();
    MemoryTrimmer(const MemoryTrimmer&) = delete;
    MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

private:
    void run();

    const std::chrono::milliseconds m_interval;
    const size_t m_threshold;
    // The mutex guards the stop flag, which the destructor sets and the thread waits on.
    Locking::Mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop LOCKING_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

} // namespace BreviaServer
