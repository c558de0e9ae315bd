#pragma once

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace Korrin {

// Runs job(i) for every i below count on a few short-lived threads and the calling one, and returns
// when all have ended. File work of many small files waits mostly on the file system, so several
// run at once. The first exception a job throws stops the handing out of further jobs and is thrown
// again here once every thread has ended.
inline void forEachInParallel(int count, const std::function<void(int)>& job, int maxThreads = 16)
{
    const int threads = std::clamp(count / 32, 1, std::max(1, maxThreads));
    std::atomic<int> next{0};
    Locking::Mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                const Locking::ScopedLock lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                next = count;
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Korrin
