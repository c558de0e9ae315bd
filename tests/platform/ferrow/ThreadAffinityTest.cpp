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
    std::thread thread([&] {
        pthread_setname_np(pthread_self(), name);
        f();
    });
    thread.join();
}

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
    bool elsewhere = true;
    onThread("other", [&] { elsewhere = ThreadAffinity::isMainThread(); });
    EXPECT_FALSE(elsewhere);
}

TEST_F(ThreadAffinityTest, MainThreadCheckNamesTheOperationAndBothThreads)
{
    mainThreadOnly();
    EXPECT_DEATH(onThread("checker", mainThreadOnly),
                 "Thread check failed: .*mainThreadOnly.* called on thread [0-9]+ \"checker\", but it belongs to "
                 "the main thread [0-9]+ \"");
}

TEST_F(ThreadAffinityTest, ObjectCheckFollowsTheObjectToItsThread)
{
    QObject owner;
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
        mainDone.wait();
        owner.moveToThread(home);
    }));
    worker->setObjectName("worker");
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
    FunctionThread owner("owner", [&] {
        ownedByThread(owner);
        checked = true;
    });
    ASSERT_TRUE(owner.start());
    ASSERT_TRUE(owner.wait());
    EXPECT_TRUE(checked);
    EXPECT_DEATH(ownedByThread(owner), "ownedByThread.* called on the main thread [0-9]+ \".*\", but it belongs to the thread "
                                       "\"owner\" \\(not running\\)");
}

} // namespace
