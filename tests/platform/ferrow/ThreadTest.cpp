/*
 * Tests starting, waiting for and restarting a thread, and the timed and woken waits of a
 * condition. The variables that threads wait on are guarded by a mutex, and each wait without a
 * time limit sits in a loop that tests its variable again, so a wake-up without cause does no
 * harm.
 */
#include "ferrow/Condition.h"
#include "ferrow/Mutex.h"
#include "ferrow/Thread.h"

#include "support/FunctionThread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>

using namespace Ferrow;

namespace {

using TestSupport::FunctionThread;

TEST(ThreadTest, RunsTheBodyNamedAndCanStartAgain)
{
    std::atomic<int> runs{0};
    char name[32] = {};
    FunctionThread thread("a-rather-long-thread-name", [&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        ++runs;
    });
    EXPECT_TRUE(thread.wait()); // never started: nothing to wait for
    ASSERT_TRUE(thread.start());
    // Zero has to mean "no time limit" here, since the next lines rely on the body having ended.
    EXPECT_TRUE(thread.wait(0));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_STREQ(name, "a-rather-long-t"); // the kernel keeps 15 bytes
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.wait());
    EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadTest, WaitTimesOutWhileRunningAndStartRefusesASecondRun)
{
    Mutex mutex;
    Condition condition;
    bool release = false;
    FunctionThread thread("blocked", [&] {
        MutexLocker lock(mutex);
        while (!release)
            condition.wait(lock);
    });
    ASSERT_TRUE(thread.start());
    // Refused because the first run cannot have ended: it waits for release, which is still false.
    EXPECT_FALSE(thread.start());
    EXPECT_FALSE(thread.wait(20));
    EXPECT_TRUE(thread.isRunning());
    {
        // Setting the flag under the mutex keeps the thread from testing it, missing the wake and
        // then sleeping on.
        MutexLocker lock(mutex);
        release = true;
        condition.wakeAll();
    }
    EXPECT_TRUE(thread.wait());
}

TEST(ConditionTest, TimedWaitReturnsFalseAndKeepsTheMutexLocked)
{
    Mutex mutex;
    Condition condition;
    mutex.lock();
    // Nobody wakes this condition, so the wait ends by its time limit.
    EXPECT_FALSE(condition.wait(mutex, 10));
    EXPECT_FALSE(mutex.tryLock()); // still held by this thread
    mutex.unlock();
    const bool retaken = mutex.tryLock();
    EXPECT_TRUE(retaken);
    if (retaken)
        mutex.unlock();
}

TEST(ConditionTest, WakeOneReleasesAWaiter)
{
    Mutex mutex;
    Condition condition;
    int stage = 0;
    FunctionThread waiter("waiter", [&] {
        MutexLocker lock(mutex);
        stage = 1;
        condition.wakeAll();
        while (stage != 2)
            condition.wait(lock);
        stage = 3;
        condition.wakeAll();
    });
    ASSERT_TRUE(waiter.start());
    MutexLocker lock(mutex);
    // If the waiter got the mutex first, stage is already 1 and this loop does not wait at all.
    while (stage != 1)
        condition.wait(lock);
    stage = 2;
    // The waiter gave up the mutex by waiting, which is how this thread could see stage 1. So it
    // is there to be woken, and it goes on once the wait below releases the mutex.
    condition.wakeOne();
    while (stage != 3)
        ASSERT_TRUE(condition.wait(lock, 10000));
}

} // namespace
