/*
 * Checks that one thread can take a recursive mutex repeatedly, and that other threads get it only
 * once every level has been released.
 */
#include "locking/RecursiveMutex.h"
#include "locking/ScopedLock.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using Locking::RecursiveMutex;
using Locking::ScopedLock;

bool freeForAnotherThread(RecursiveMutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
        if (!mutex.try_lock())
            return false;
        mutex.unlock();
        return true;
    }).get();
}

struct Chain {
    RecursiveMutex mutex;
    int depth LOCKING_GUARDED_BY(mutex) = 0;

    // Takes the lock again from inside itself, as a callback into its owner does.
    void enter(int levels)
    {
        // Each level holds its own lock until the deeper calls return.
        ScopedLock lock(mutex);
        ++depth;
        if (levels > 1)
            enter(levels - 1);
    }
};

TEST(RecursiveMutexTest, TheHoldingThreadTakesItAgainAndOthersWaitForTheLastRelease)
{
    Chain chain;
    chain.enter(3);
    {
        ScopedLock outer(chain.mutex);
        chain.enter(1);
        // The three levels from before plus one taken under the outer lock.
        EXPECT_EQ(chain.depth, 4);
        // The nested call has released its level, but the outer one still keeps others out.
        EXPECT_FALSE(freeForAnotherThread(chain.mutex));
    }
    EXPECT_TRUE(freeForAnotherThread(chain.mutex));
}

} // namespace
