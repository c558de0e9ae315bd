#include "ferrow/BGThread.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/SingleShotTask.h"
#include "ferrow/Task.h"

#include "support/Gate.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ferrow;

namespace {

using State = Task::State;
using TestSupport::Gate;
using TestSupport::waitFor;

// A task running a function; the function returns the state to set afterwards.
class FnTask : public Task {
public:
    explicit FnTask(std::function<State(FnTask&)> body, double priority = kDefaultPriority)
        : Task(priority), m_body(std::move(body))
    {
    }
    void doTask() override
    {
        ++runs;
        setState(m_body(*this));
    }
    std::atomic<int> runs{0};

private:
    std::function<State(FnTask&)> m_body;
};

std::shared_ptr<FnTask> blockingTask(Gate& started, Gate& release, std::atomic<bool>* finished = nullptr)
{
    return std::make_shared<FnTask>([&started, &release, finished](FnTask&) {
        started.open();
        release.wait();
        if (finished)
            *finished = true;
        return State::Done;
    });
}

TEST(BGThreadTest, OneWorkerRunsTasksInOrder)
{
    auto pool = std::make_shared<BGThread>("ordered", 1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        pool->addTask(std::make_shared<SingleShotTask>([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    pool->waitAll();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

TEST(BGThreadTest, HigherPriorityRunsFirstAmongDueTasks)
{
    auto pool = std::make_shared<BGThread>("priority", 1);
    Gate started, release;
    pool->addTask(blockingTask(started, release));
    ASSERT_TRUE(started.wait());
    std::vector<int> order;
    auto low = std::make_shared<FnTask>([&](FnTask&) { order.push_back(100); return State::Done; }, 100.0);
    auto high = std::make_shared<FnTask>([&](FnTask&) { order.push_back(900); return State::Done; }, 900.0);
    pool->addTask(low);
    pool->addTask(high);
    release.open();
    pool->waitAll();
    EXPECT_EQ(order, (std::vector<int>{900, 100}));
}

TEST(BGThreadTest, RemoveWithCancelAndWaitWithdrawsQueuedAndWaitsForRunning)
{
    auto pool = std::make_shared<BGThread>("remove", 1);
    Gate started, release;
    std::atomic<bool> finished{false};
    // The running task asks to run again; cancelling must prevent that.
    auto running = std::make_shared<FnTask>([&](FnTask& self) {
        started.open();
        release.wait();
        finished = true;
        self.scheduleFromNowSecs(0);
        return State::Running;
    });
    auto queued = std::make_shared<FnTask>([](FnTask&) { return State::Done; });
    pool->addTask(running);
    ASSERT_TRUE(started.wait());
    pool->addTask(queued);

    pool->removeTask(queued, true, true);
    // The run is released only once this thread has come to the removal, which must then wait for it.
    Gate removing;
    std::thread releaser([&] {
        removing.wait();
        release.open();
    });
    removing.open();
    pool->removeTask(running, true, true);
    EXPECT_TRUE(finished.load()); // returned only after the run ended
    releaser.join();

    Gate marker;
    pool->addTask(std::make_shared<SingleShotTask>([&] { marker.open(); }));
    ASSERT_TRUE(marker.wait());
    pool->waitAll();
    EXPECT_EQ(queued->runs.load(), 0);
    EXPECT_EQ(running->runs.load(), 1);
}

TEST(BGThreadTest, TaskRerunsAtEachScheduleUntilDone)
{
    auto pool = std::make_shared<BGThread>("resched", 2);
    auto task = std::make_shared<FnTask>([](FnTask& self) {
        if (self.runs < 3) {
            self.scheduleFromNowSecs(0);
            return State::Running;
        }
        return State::Done;
    });
    std::weak_ptr<Task> weak = task;
    task->setState(State::Running);
    pool->addTask(task);
    ASSERT_TRUE(waitFor([&] { return task->runs == 3; }));
    pool->waitAll();
    EXPECT_EQ(task->runs.load(), 3);
    task.reset();
    EXPECT_TRUE(weak.expired()); // Done dropped it from the pool
}

TEST(BGThreadTest, SingleShotTaskEndsDoneAndLeavesThePool)
{
    auto pool = std::make_shared<BGThread>("single", 1);
    auto task = std::make_shared<SingleShotTask>([] {});
    EXPECT_EQ(task->state(), State::New);
    std::weak_ptr<Task> weak = task;
    pool->addTask(task);
    pool->waitAll();
    EXPECT_TRUE(task->hasRun());
    EXPECT_EQ(task->state(), State::Done);
    task.reset();
    EXPECT_TRUE(weak.expired()); // not kept asleep in the pool
}

TEST(BGThreadTest, SleepingAndFutureTasksRunWhenRescheduled)
{
    auto pool = std::make_shared<BGThread>("sleep", 1);
    // Returns Running and no new schedule: asleep until rescheduled.
    auto sleeper = std::make_shared<FnTask>([](FnTask& self) { return self.runs < 2 ? State::Running : State::Done; });
    pool->addTask(sleeper);
    ASSERT_TRUE(waitFor([&] { return sleeper->runs == 1; }));
    pool->waitAll(); // sleeping tasks do not count as pending
    EXPECT_EQ(sleeper->runs.load(), 1);
    sleeper->scheduleFromNowSecs(0);
    pool->reschedule(sleeper);
    ASSERT_TRUE(waitFor([&] { return sleeper->runs == 2; }));

    auto later = std::make_shared<FnTask>([](FnTask&) { return State::Done; });
    later->scheduleFromNowSecs(3600);
    pool->addTask(later);
    later->scheduleFromNowSecs(0);
    pool->reschedule(later);
    ASSERT_TRUE(waitFor([&] { return later->runs == 1; }));
}

TEST(BGThreadTest, ShutdownFinishesRunningAndDropsQueuedUnrun)
{
    auto pool = std::make_shared<BGThread>("shutdown", 1);
    Gate started, release;
    std::atomic<bool> finished{false};
    pool->addTask(blockingTask(started, release, &finished));
    ASSERT_TRUE(started.wait());
    auto queued = std::make_shared<FnTask>([](FnTask&) { return State::Done; });
    std::weak_ptr<Task> weakQueued = queued;
    pool->addTask(queued);
    queued.reset(); // only the pool holds it now

    std::thread stopper([&] { pool->shutdown(); });
    ASSERT_TRUE(waitFor([&] { return pool->isShutdown(); }));
    // Destroyed unrun, while the running task still blocks: shutdown drops the queue just after it
    // marks the pool shut down, so wait for the drop rather than race it.
    EXPECT_TRUE(waitFor([&] { return weakQueued.expired(); }));
    EXPECT_FALSE(finished.load());
    release.open();
    stopper.join();
    EXPECT_TRUE(finished.load());

    auto late = std::make_shared<FnTask>([](FnTask&) { return State::Done; });
    pool->addTask(late);
    EXPECT_EQ(late.use_count(), 1); // not kept, never run
    EXPECT_EQ(late->runs.load(), 0);
}

TEST(BGThreadTest, RunNowRunsAQueuedTaskOnTheCallerOnce)
{
    auto pool = std::make_shared<BGThread>("runnow", 1);
    Gate started, release;
    pool->addTask(blockingTask(started, release));
    ASSERT_TRUE(started.wait());
    std::thread::id ranOn;
    std::atomic<int> runs{0};
    auto task = std::make_shared<SingleShotTask>([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
    });
    pool->addTask(task);
    EXPECT_TRUE(task->runNow(true));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    release.open();
    pool->waitAll();
    EXPECT_EQ(runs.load(), 1);
    task->runNow(true); // a single-shot task that ran does nothing
    EXPECT_EQ(runs.load(), 1);
}

TEST(BGThreadTest, RunNowWaitsForARunInProgress)
{
    auto pool = std::make_shared<BGThread>("runnow-wait", 1);
    Gate started, release;
    std::atomic<int> active{0}, mostActive{0};
    std::atomic<bool> finished{false};
    auto task = std::make_shared<FnTask>([&](FnTask& self) {
        mostActive = std::max(mostActive.load(), ++active);
        if (self.runs.load() == 1) {
            started.open();
            release.wait();
        }
        finished = true;
        --active;
        return State::Done;
    });
    pool->addTask(task);
    ASSERT_TRUE(started.wait());
    EXPECT_FALSE(task->runNow(false)); // running elsewhere: not run here
    EXPECT_FALSE(finished.load());
    // The run in progress ends a little later, normally while this thread waits in runNow. Should this thread
    // come to runNow only after that run ended, runNow runs the task here instead: either way it returns with
    // no run in progress, and the two runs never overlap.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.open();
    });
    const bool ranHere = task->runNow(true);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(active.load(), 0);
    releaser.join();
    EXPECT_EQ(task->runs.load(), ranHere ? 2 : 1);
    EXPECT_EQ(mostActive.load(), 1);
}

TEST(BGThreadTest, ThrowingTaskDoesNotStopTheWorker)
{
    auto pool = std::make_shared<BGThread>("throws", 1);
    pool->addTask(std::make_shared<SingleShotTask>([] { throw std::runtime_error("boom"); }));
    Gate ran;
    pool->addTask(std::make_shared<SingleShotTask>([&] { ran.open(); }));
    EXPECT_TRUE(ran.wait());
}

TEST(BGThreadTest, StopWhenIdleThenWaitAllRunsEverything)
{
    auto pool = std::make_shared<BGThread>("migrate", 4);
    std::atomic<int> count{0};
    for (int i = 0; i < 200; ++i)
        pool->addTask(std::make_shared<SingleShotTask>([&] { ++count; }));
    pool->stopWhenIdle();
    pool->waitAll();
    EXPECT_EQ(count.load(), 200);
    // Stopped workers come back for new work.
    Gate ran;
    pool->addTask(std::make_shared<SingleShotTask>([&] { ran.open(); }));
    EXPECT_TRUE(ran.wait());
}

TEST(BGThreadExecutorTest, RunsOnThePoolAndDropsAfterShutdown)
{
    auto pool = std::make_shared<BGThread>("executor", 2);
    BGThreadExecutor executor(pool);
    Gate ran;
    std::thread::id ranOn;
    executor.add([&] {
        ranOn = std::this_thread::get_id();
        ran.open();
    });
    ASSERT_TRUE(ran.wait());
    EXPECT_NE(ranOn, std::this_thread::get_id());

    pool->shutdown();
    auto capture = std::make_shared<int>(1);
    std::weak_ptr<int> weak = capture;
    bool called = false;
    executor.add([capture = std::move(capture), &called] { called = true; });
    EXPECT_TRUE(weak.expired()); // destroyed unrun, so a promise it held would break
    EXPECT_FALSE(called);
}

TEST(BGThreadExecutorTest, InstancesAreDistinctPools)
{
    EXPECT_EQ(BGThreadExecutor::instance()->pool(), BGThread::instance());
    EXPECT_NE(BGThreadExecutor::instanceIo()->pool(), BGThread::instance());
    EXPECT_EQ(BGThreadExecutor::instanceIo()->pool()->threadCount(), 4);
    Gate ran;
    BGThreadExecutor::instanceIo()->add([&] { ran.open(); });
    EXPECT_TRUE(ran.wait());
}

} // namespace
