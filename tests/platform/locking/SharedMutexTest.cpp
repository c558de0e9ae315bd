/*
 * Checks that readers can hold the shared mutex together while a writer excludes everyone else, by
 * probing it from a second thread in either mode.
 */
#include "locking/ScopedLock.h"
#include "locking/SharedLock.h"
#include "locking/SharedMutex.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using Locking::ScopedLock;
using Locking::SharedLock;
using Locking::SharedMutex;

enum class Access { Read, Write };

// Whether another thread can take the lock right now, for reading or for writing.
bool freeForAnotherThread(SharedMutex& mutex, Access access)
{
    // The attempt runs on its own thread, as trying a lock this thread already holds would be
    // undefined. A lock taken for the probe is released in the same mode before the answer is
    // returned.
    return std::async(std::launch::async, [&mutex, access] {
        if (access == Access::Read) {
            if (!mutex.try_lock_shared())
                return false;
            mutex.unlock_shared();
            return true;
        }
        if (!mutex.try_lock())
            return false;
        mutex.unlock();
        return true;
    }).get();
}

struct Shared {
    SharedMutex mutex;
    int value LOCKING_GUARDED_BY(mutex) = 0;
};

TEST(SharedMutexTest, ReadersShareTheLockAndAWriterHasItAlone)
{
    Shared shared;
    SharedMutex& mutex = shared.mutex;
    {
        SharedLock lock(shared.mutex);
        EXPECT_EQ(shared.value, 0);
        // A second reader gets in beside the first, but a writer has to wait for both.
        EXPECT_TRUE(freeForAnotherThread(mutex, Access::Read));
        EXPECT_FALSE(freeForAnotherThread(mutex, Access::Write));
    }
    {
        ScopedLock lock(shared.mutex);
        shared.value = 1;
        EXPECT_FALSE(freeForAnotherThread(mutex, Access::Read));
        EXPECT_FALSE(freeForAnotherThread(mutex, Access::Write));
    }
    EXPECT_TRUE(freeForAnotherThread(mutex, Access::Write));
    // A reader that comes after the writer sees the value it stored.
    SharedLock lock(shared.mutex);
    EXPECT_EQ(shared.value, 1);
}

} // namespace
