/*
 * Checks which thread counts as the main thread, and that an ownership check called on the wrong
 * thread ends the process with a message naming the operation and both threads. Three small
 * functions wrap one check apiece, so a test can run the same check on the owning thread, where it
 * passes, and on another, where it dies. One-step cases use onThread; longer ones order their
 * threads with gates, or with the start and wait of a worker, so that no result depends on timing.
 */
#include "ferrow/Thread.h"
#include "ferrow/ThreadAffinity.h"

#include "support/FunctionThread.h"
#include "support/Gate.h"
#include "support/ThreadCheckDeathTest.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using Ferrow::ThreadAffinity;

namespace {

// Runs f on a new thread of that name and waits for it.
void onThread(const char* name, const std::function<void()>& f)
{
    // Capturing by reference works because the join below keeps name and f alive until the thread
    // has ended.
    std::thread thread([&] {
        // Linux accepts at most 15 bytes and a terminator here and refuses a longer name. The
        // names must be short, since the expected messages quote them.
        pthread_setname_np(pthread_self(), name);
        f();
    });
    thread.join();
}

// A named function, because the expected failure text contains its name.
void mainThreadOnly()
{
    FERROW_ASSERT_MAIN_THREAD();
}

void ownedByObject(const QObject* owner)
{
    FERROW_ASSERT_THREAD(owner);
}

void ownedByThread(const Ferrow::Thread& owner)
{
    FERROW_ASSERT_THREAD(owner);
}

using TestSupport::FunctionThread;

using ThreadAffinityTest = TestSupport::ThreadCheckDeathTest;

TEST(ThreadAffinityMainThread, IsTheFirstThreadOnly)
{
    EXPECT_TRUE(ThreadAffinity::isMainThread());
    // Starts as the wrong answer, so the test fails if the lambda never writes it.
    bool elsewhere = true;
    onThread("other", [&] { elsewhere = ThreadAffinity::isMainThread(); });
    EXPECT_FALSE(elsewhere);
}

// Every thread has asked once before the claim, so each holds what it found then: the claim and its restore
// still change every thread's answer at once, the claiming thread alone being the main thread in between.
TEST(ThreadAffinityMainThread, AClaimAndItsRestoreAreSeenAtOnceOnEveryThread)
{
    struct Answers {
        bool main = false, claimer = false, observer = false;
        bool operator==(const Answers&) const = default;
    };
    // The threads write different members and the comparison comes after both joins, so no lock is
    // needed.
    Answers before, claimed, restored;
    before.main = ThreadAffinity::isMainThread();
    TestSupport::Gate observerAsked, claimDone, observerSawClaim, mainSawClaim, restoreDone;
    std::thread observer([&] {
        before.observer = ThreadAffinity::isMainThread();
        observerAsked.open();
        EXPECT_TRUE(claimDone.wait());
        claimed.observer = ThreadAffinity::isMainThread();
        observerSawClaim.open();
        EXPECT_TRUE(restoreDone.wait());
        restored.observer = ThreadAffinity::isMainThread();
    });
    std::thread claimer([&] {
        before.claimer = ThreadAffinity::isMainThread();
        // Without this wait the observer could ask for the first time after the claim, and its
        // "before" answer would be meaningless.
        EXPECT_TRUE(observerAsked.wait());
        const long previous = ThreadAffinity::claimMainThread();
        claimed.claimer = ThreadAffinity::isMainThread();
        claimDone.open();
        // The restore has to wait for both readers. Otherwise one of them could look too late and
        // record the restored state as the claimed one.
        EXPECT_TRUE(observerSawClaim.wait());
        EXPECT_TRUE(mainSawClaim.wait());
        ThreadAffinity::restoreMainThread(previous);
        restored.claimer = ThreadAffinity::isMainThread();
        restoreDone.open();
    });
    EXPECT_TRUE(claimDone.wait());
    claimed.main = ThreadAffinity::isMainThread();
    mainSawClaim.open();
    EXPECT_TRUE(restoreDone.wait());
    restored.main = ThreadAffinity::isMainThread();
    observer.join();
    claimer.join();

    EXPECT_EQ(before, (Answers{true, false, false}));
    EXPECT_EQ(claimed, (Answers{false, true, false}));
    EXPECT_EQ(restored, (Answers{true, false, false}));
}

TEST_F(ThreadAffinityTest, MainThreadCheckNamesTheOperationAndBothThreads)
{
    mainThreadOnly();
    // The statement dies in a child process, and the pattern is matched against what that child
    // wrote to stderr.
    EXPECT_DEATH(onThread("checker", mainThreadOnly),
                 "Thread check failed: .*mainThreadOnly.* called on thread [0-9]+ \"checker\", but it belongs to "
                 "the main thread [0-9]+ \"");
}

TEST_F(ThreadAffinityTest, ObjectCheckFollowsTheObjectToItsThread)
{
    QObject owner;
    // The failure messages identify the owner by this name.
    owner.setObjectName("owned");
    ownedByObject(&owner);
    EXPECT_DEATH(onThread("checker", [&] { ownedByObject(&owner); }),
                 "ownedByObject.* called on thread [0-9]+ \"checker\", but it belongs to the thread of QObject "
                 "\"owned\" \\(the main thread, QThread");

    // The worker runs its body directly (no closure posted through Qt's event queue, whose hand-over
    // ThreadSanitizer cannot see); gates order the main thread's check while the object lives there.
    TestSupport::Gate checkedOnWorker;
    TestSupport::Gate mainDone;
    QThread* home = QThread::currentThread();
    std::atomic<bool> checked{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ownedByObject(&owner);
        checked = true;
        checkedOnWorker.open();
        // Holds the worker in its body, and so the object on a live thread, until the main thread
        // has made its check.
        mainDone.wait();
        // Qt lets an object be moved only from the thread it lives in, so the worker itself has to
        // hand it back. The main thread then destroys it as its own.
        owner.moveToThread(home);
    }));
    worker->setObjectName("worker");
    // Done before start, so the body finds the object already on its thread.
    owner.moveToThread(worker.get());
    worker->start();
    ASSERT_TRUE(checkedOnWorker.wait());
    EXPECT_TRUE(checked);
    EXPECT_DEATH(ownedByObject(&owner), "called on the main thread [0-9]+ \".*\", but it belongs to the thread of "
                                        "QObject \"owned\" \\(QThread [0-9a-f]+ \"worker\"\\)");
    mainDone.open();
    worker->wait();
}

TEST_F(ThreadAffinityTest, ThreadCheckPassesOnlyInsideThatThread)
{
    std::atomic<bool> checked{false};
    // The lambda refers to the variable being declared; this works because the body runs only
    // after start, when construction is complete.
    FunctionThread owner("owner", [&] {
        ownedByThread(owner);
        checked = true;
    });
    ASSERT_TRUE(owner.start());
    // The thread has ended after this, which is the state the message below reports as "not
    // running".
    ASSERT_TRUE(owner.wait());
    EXPECT_TRUE(checked);
    EXPECT_DEATH(ownedByThread(owner), "ownedByThread.* called on the main thread [0-9]+ \".*\", but it belongs to the thread "
                                       "\"owner\" \\(not running\\)");
}

} // namespace
