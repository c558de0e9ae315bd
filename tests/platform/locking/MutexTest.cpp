/*
 * Checks the plain mutex and its two lock holders by asking a second thread whether the mutex can
 * be taken at a given moment. Counters raised from two threads show lost updates, and a condition
 * variable shows that a lock can be given up and taken back within its scope.
 */
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

using Locking::Mutex;
using Locking::ScopedLock;
using Locking::UniqueLock;

// Whether another thread can take the mutex right now.
bool freeForAnotherThread(Mutex& mutex)
{
    // The async policy forces a separate thread, which matters because a thread must not try a
    // plain mutex it already holds. get() waits for the answer, so the probe has released the
    // mutex again before the caller goes on.
    return std::async(std::launch::async, [&mutex] {
        if (!mutex.try_lock())
            return false;
        mutex.unlock();
        return true;
    }).get();
}

struct Flag {
    Mutex mutex;
    std::condition_variable changed;
    bool ready LOCKING_GUARDED_BY(mutex) = false;
};

struct Pair {
    Mutex first;
    Mutex second;
    int both LOCKING_GUARDED_BY(first) = 0; // changed only with both held
};

// Both methods take the mutex themselves, so they must not be called with it held.
struct Counter {
    Mutex mutex;
    int value LOCKING_GUARDED_BY(mutex) = 0;

    void add()
    {
        ScopedLock lock(mutex);
        ++value;
    }
    int read()
    {
        ScopedLock lock(mutex);
        return value;
    }
};

TEST(MutexTest, ScopedLockKeepsOtherThreadsOutUntilItsScopeEnds)
{
    Counter counter;
    {
        ScopedLock lock(counter.mutex);
        EXPECT_FALSE(freeForAnotherThread(counter.mutex));
    }
    EXPECT_TRUE(freeForAnotherThread(counter.mutex));

    constexpr int kAdds = 20000;
    std::thread other([&] {
        for (int i = 0; i < kAdds; ++i)
            counter.add();
    });
    for (int i = 0; i < kAdds; ++i)
        counter.add();
    other.join();
    // Increments that overlapped could be lost and leave the total below 40000.
    EXPECT_EQ(counter.read(), 2 * kAdds);
}

TEST(MutexTest, TryLockFailsWhileAnotherThreadHoldsIt)
{
    Mutex mutex;
    std::promise<void> taken;
    std::promise<void> release;
    // Two promises fix the order: taken tells this thread that the mutex is held, and release
    // keeps the holder in its scope until the failed attempt has been seen.
    std::thread holder([&] {
        ScopedLock lock(mutex);
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    EXPECT_FALSE(mutex.try_lock());
    release.set_value();
    holder.join();
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

TEST(MutexTest, UniqueLockWaitsOnAConditionVariableAndCanBeReleasedEarly)
{
    Flag flag;
    Mutex& mutex = flag.mutex;
    int seen = 0;

    std::thread producer([&] {
        ScopedLock lock(flag.mutex);
        flag.ready = true;
        flag.changed.notify_all();
    });
    {
        UniqueLock lock(flag.mutex);
        // The wait gives up the mutex so that the producer can enter. The predicate covers a
        // producer that notified before the wait began: ready is already true and the wait returns
        // at once. Since ready is set under the mutex, the producer has left its scope by the time
        // the wait returns and cannot disturb the checks below.
        flag.changed.wait(lock.native(), [&]() LOCKING_REQUIRES(flag.mutex) { return flag.ready; });
        seen = flag.ready ? 1 : 0;
        // Held again after the wait: no other thread gets it.
        EXPECT_FALSE(freeForAnotherThread(mutex));
        lock.unlock();
        EXPECT_TRUE(freeForAnotherThread(mutex));
        lock.lock();
        EXPECT_FALSE(freeForAnotherThread(mutex));
    }
    EXPECT_TRUE(freeForAnotherThread(mutex));
    producer.join();
    EXPECT_EQ(seen, 1);
}

TEST(MutexTest, UniqueLockReleasedBeforeItsScopeEndsIsNotReleasedAgain)
{
    Mutex mutex;
    {
        UniqueLock lock(mutex);
        // The destructor has to notice that the lock is no longer owned, since unlocking a mutex
        // twice is undefined.
        lock.unlock();
    }
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

TEST(MutexTest, ScopedLockOfTwoTakesBothWithoutDeadlockAgainstTheOtherOrder)
{
    Pair pair;
    Mutex& first = pair.first;
    Mutex& second = pair.second;
    constexpr int kRounds = 2000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Names the mutexes in the opposite order to the loop below. Taken simply one after
            // the other, each thread could hold one and wait forever for the other.
            ScopedLock lock(pair.second, pair.first);
            ++pair.both;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ScopedLock lock(pair.first, pair.second);
        ++pair.both;
    }
    other.join();
    {
        ScopedLock lock(pair.first, pair.second);
        // Each thread adds 2000, so 4000 is due.
        EXPECT_EQ(pair.both, 2 * kRounds);
        EXPECT_FALSE(freeForAnotherThread(first));
        EXPECT_FALSE(freeForAnotherThread(second));
    }
    EXPECT_TRUE(freeForAnotherThread(first));
    EXPECT_TRUE(freeForAnotherThread(second));
}

} // namespace
