/*
 * Runs childLoop on a std::thread and tracks its end with a flag and a condition variable. start
 * sets running under the mutex, the new thread clears it once childLoop is over, and wait sleeps
 * until then and joins. A finished thread stays joinable until one of the join calls here collects
 * it.
 */
#include "ferrow/Thread.h"

#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

namespace Ferrow {

struct Thread::Impl {
    QString name;
    Locking::Mutex mutex;
    std::condition_variable ended;
    std::thread thread;
    // Written by start before it releases the mutex, so it is valid for whoever reads running as
    // true under that mutex.
    std::thread::id id;
    bool running LOCKING_GUARDED_BY(mutex) = false;
};

Thread::Thread(const QString& name) : d(std::make_unique<Impl>())
{
    d->name = name;
}

Thread::~Thread()
{
    Locking::ScopedLock lock(d->mutex);
    if (d->thread.joinable())
        d->thread.join();
}

const QString& Thread::name() const
{
    return d->name;
}

bool Thread::start()
{
    Locking::ScopedLock lock(d->mutex);
    if (d->running)
        return false;
    // The previous thread has ended its loop but may not be joined yet, and assigning to a
    // joinable std::thread would terminate the process.
    if (d->thread.joinable())
        d->thread.join();
    d->running = true;
    d->thread = std::thread([this] {
        // The kernel keeps at most 15 bytes of a thread name.
        pthread_setname_np(pthread_self(), d->name.toUtf8().left(15).constData());
        try {
            childLoop();
        } catch (const std::exception& e) {
            Trace::error("Thread::start # Exception in thread %s [%s]", qPrintable(d->name), e.what());
        } catch (...) {
            Trace::error("Thread::start # Exception in thread %s", qPrintable(d->name));
        }
        // Reached after a caught exception too, so waiters still wake.
        Locking::ScopedLock endLock(d->mutex);
        d->running = false;
        d->ended.notify_all();
    });
    d->id = d->thread.get_id();
    return true;
}

bool Thread::wait(unsigned long ms)
{
    Locking::UniqueLock lock(d->mutex);
    // A thread waiting for its own end would never wake.
    if (d->running && std::this_thread::get_id() == d->id)
        return false;
    const auto stopped = [this]() LOCKING_REQUIRES(d->mutex) { return !d->running; };
    if (ms == 0)
        d->ended.wait(lock.native(), stopped);
    else if (!d->ended.wait_for(lock.native(), std::chrono::milliseconds(ms), stopped))
        return false;
    // Not joinable when it never started or another call has joined it.
    if (d->thread.joinable())
        d->thread.join();
    return true;
}

bool Thread::isRunning() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->running;
}

bool Thread::isCurrentThread() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->running && std::this_thread::get_id() == d->id;
}

} // namespace Ferrow
