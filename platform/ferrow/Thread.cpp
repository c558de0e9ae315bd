#include "ferrow/Thread.h"

#include "ferrow/Trace.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace Ferrow {

struct Thread::Impl {
    QString name;
    std::mutex mutex;
    std::condition_variable ended;
    std::thread thread;
    std::thread::id id;
    bool running = false;
};

Thread::Thread(const QString& name) : d(std::make_unique<Impl>())
{
    d->name = name;
}

Thread::~Thread()
{
    std::lock_guard lock(d->mutex);
    if (d->thread.joinable())
        d->thread.join();
}

const QString& Thread::name() const
{
    return d->name;
}

bool Thread::start()
{
    std::lock_guard lock(d->mutex);
    if (d->running)
        return false;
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
        std::lock_guard endLock(d->mutex);
        d->running = false;
        d->ended.notify_all();
    });
    d->id = d->thread.get_id();
    return true;
}

bool Thread::wait(unsigned long ms)
{
    std::unique_lock lock(d->mutex);
    if (d->running && std::this_thread::get_id() == d->id)
        return false;
    const auto stopped = [this] { return !d->running; };
    if (ms == 0)
        d->ended.wait(lock, stopped);
    else if (!d->ended.wait_for(lock, std::chrono::milliseconds(ms), stopped))
        return false;
    if (d->thread.joinable())
        d->thread.join();
    return true;
}

bool Thread::isRunning() const
{
    std::lock_guard lock(d->mutex);
    return d->running;
}

bool Thread::isCurrentThread() const
{
    std::lock_guard lock(d->mutex);
    return d->running && std::this_thread::get_id() == d->id;
}

} // namespace Ferrow
