#include "tolvik/PassBudget.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <utility>

namespace Tolvik {

namespace {

// 12 ms: with the end-of-turn writes to every link (up to 20 ms while a thousand clients join) a turn stays
// well under 50 ms, and at a thousand clients a second the latency is lower than with a longer share.
std::atomic<int64_t> g_shareMs{12};

// The application thread's pass and the work handed to later passes; touched on that thread only.
struct Passes
{
    QElapsedTimer started;
    bool open = false;
    std::deque<std::function<void()>> deferred;
    bool drainPosted = false;
    bool watching = false;
};

Passes& passes()
{
    static Passes state;
    return state;
}

void postDrain();

// Runs deferred jobs in order for the share of the pass, at least one; what is left waits for the next run.
void drain()
{
    Passes& p = passes();
    p.drainPosted = false;
    bool first = true;
    while (!p.deferred.empty()) {
        const bool spent = PassBudget::spent();
        if (spent && !first)
            break;
        first = false;
        std::function<void()> job = std::move(p.deferred.front());
        p.deferred.pop_front();
        job();
    }
    if (!p.deferred.empty())
        postDrain();
}

void postDrain()
{
    Passes& p = passes();
    if (p.drainPosted)
        return;
    p.drainPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), drain, Qt::QueuedConnection);
}

} // namespace

bool PassBudget::applies()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && app->thread()->loopLevel() > 0;
}

bool PassBudget::spent()
{
    if (!applies())
        return false;
    Passes& p = passes();
    if (p.open)
        return p.started.elapsed() >= g_shareMs.load(std::memory_order_relaxed);
    if (!p.watching) {
        // The loop says so at the start of each pass, before it polls, also when it will not block.
        p.watching = true;
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         QCoreApplication::instance(), [] { passes().open = false; }, Qt::DirectConnection);
    }
    p.open = true;
    p.started.start();
    return false;
}

void PassBudget::later(std::function<void()> job)
{
    if (!applies()) {
        job();
        return;
    }
    passes().deferred.push_back(std::move(job));
    postDrain();
}

bool PassBudget::waiting()
{
    return applies() && !passes().deferred.empty();
}

void PassBudget::setShareMs(int64_t ms)
{
    g_shareMs.store(ms, std::memory_order_relaxed);
}

int64_t PassBudget::shareMs()
{
    return g_shareMs.load(std::memory_order_relaxed);
}

} // namespace Tolvik
