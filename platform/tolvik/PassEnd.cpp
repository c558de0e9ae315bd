/*
 * Collects jobs per phase and runs them from one zero-delay timer on the application's thread.
 * runPass() takes a phase's whole list at a time and looks at the produce list again before each
 * round, so jobs posted by running jobs are still served in the same run.
 */
#include "tolvik/PassEnd.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <vector>

namespace Tolvik {

namespace {

struct Pass
{
    std::vector<std::function<void()>> jobs[2];
    // The application owns the timer; once it is deleted this reads null, and post() makes a new
    // one.
    QPointer<QTimer> timer;
    bool running = false;
};

Pass& pass()
{
    thread_local Pass current;
    return current;
}

// Ends the run also when a job throws: the jobs left then wait for the next pass.
struct Running
{
    explicit Running(Pass& p) : p(p) { p.running = true; }
    ~Running()
    {
        p.running = false;
        if ((!p.jobs[0].empty() || !p.jobs[1].empty()) && p.timer)
            p.timer->start();
    }
    Pass& p;
};

void runPass()
{
    Pass& p = pass();
    const Running running(p);
    for (;;) {
        std::vector<std::function<void()>> due;
        // Swapped out first, because a job may post to this very list while the loop walks over
        // it.
        if (!p.jobs[PassEnd::Produce].empty())
            due.swap(p.jobs[PassEnd::Produce]);
        else if (!p.jobs[PassEnd::Write].empty())
            due.swap(p.jobs[PassEnd::Write]);
        else
            break;
        for (std::function<void()>& job : due)
            job();
    }
}

} // namespace

void PassEnd::post(Phase phase, std::function<void()> job)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        QTimer::singleShot(0, std::move(job));
        return;
    }
    Pass& p = pass();
    p.jobs[phase].push_back(std::move(job));
    // The loop in runPass() will find the job, so no timer is needed.
    if (p.running)
        return;
    if (!p.timer) {
        p.timer = new QTimer(app);
        p.timer->setSingleShot(true);
        p.timer->setInterval(0);
        QObject::connect(p.timer, &QTimer::timeout, runPass);
    }
    if (!p.timer->isActive())
        p.timer->start();
}

} // namespace Tolvik
