/*
 * Tells whether the caller is the owning thread by comparing kernel thread ids, Qt threads or a
 * Ferrow::Thread's own record, and reports mismatches. Each thread caches its id in s_self at its
 * first main-thread check or claim; one atomic holds the id of a thread that claimed the main
 * role. The fail functions name the caller and the owner in one line, then abort.
 */
#include "ferrow/ThreadAffinity.h"

#include "ferrow/Thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Ferrow {

namespace {

// The kernel's name of a thread of this process (at most 15 bytes), or "?" once it has ended.
QByteArray threadName(pid_t id)
{
    QByteArray name = "?";
    const QByteArray path = "/proc/self/task/" + QByteArray::number(id) + "/comm";
    if (FILE* file = std::fopen(path.constData(), "r")) {
        // Room for 15 name bytes, the newline that trimmed() drops, and the NUL.
        char buffer[32] = {};
        if (std::fgets(buffer, sizeof buffer, file))
            name = QByteArray(buffer).trimmed();
        std::fclose(file);
    }
    return name;
}

QByteArray describeThread(pid_t id)
{
    // On Linux the first thread's id equals the process id.
    const QByteArray kind = id == getpid() ? "the main thread " : "thread ";
    return kind + QByteArray::number(id) + " \"" + threadName(id) + "\"";
}

QByteArray describeQThread(const QThread* thread)
{
    if (!thread)
        return "no thread";
    const QCoreApplication* app = QCoreApplication::instance();
    const QByteArray where = app && app->thread() == thread ? "the main thread, " : "";
    return where + "QThread " + QByteArray::number(quintptr(thread), 16) + " \"" + thread->objectName().toUtf8() + "\"";
}

[[noreturn]] void fail(const char* operation, const QByteArray& owner)
{
    // Put together first, so that a single fwrite prints it and other threads' stderr output does
    // not split it.
    const QByteArray line = "Thread check failed: " + QByteArray(operation) + " called on " + describeThread(gettid())
                            + ", but it belongs to " + owner + "\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace

std::atomic<long> ThreadAffinity::s_claimedMainThread{0};
constinit thread_local ThreadAffinity::Identity ThreadAffinity::s_self __attribute__((tls_model("initial-exec")));

long ThreadAffinity::currentThreadId() noexcept
{
    // No thread has the id 0, so it marks a cache not yet filled.
    if (s_self.id == 0) {
        const long id = gettid();
        s_self = Identity{id, id == getpid()};
    }
    return s_self.id;
}

bool ThreadAffinity::identifyAndCheck() noexcept
{
    // Must come first: it fills s_self, whose first flag the return reads.
    const long id = currentThreadId();
    const long claimed = s_claimedMainThread.load(std::memory_order_acquire);
    return claimed == 0 ? s_self.first : claimed == id;
}

long ThreadAffinity::claimMainThread() noexcept
{
    // If thread 4242 claims the role from the first thread, this returns 0, and isMainThread is
    // then true just on 4242 until restoreMainThread(0).
    return s_claimedMainThread.exchange(currentThreadId(), std::memory_order_acq_rel);
}

void ThreadAffinity::restoreMainThread(long previous) noexcept
{
    // Pairs with the acquire loads in the checks: a thread that sees the role given back also sees
    // the work done before.
    s_claimedMainThread.store(previous, std::memory_order_release);
}

bool ThreadAffinity::isCurrent(const QObject* owner) noexcept
{
    // A null owner counts as a mismatch, so assertOwner goes on to failOwner, which reports it.
    return owner && owner->thread() == QThread::currentThread();
}

bool ThreadAffinity::isCurrent(const Thread& owner) noexcept
{
    return owner.isCurrentThread();
}

void ThreadAffinity::failMainThread(const char* operation) noexcept
{
    const long claimed = s_claimedMainThread.load(std::memory_order_acquire);
    fail(operation, describeThread(claimed == 0 ? getpid() : pid_t(claimed)));
}

void ThreadAffinity::failOwner(const QObject* owner, const char* operation) noexcept
{
    if (!owner)
        fail(operation, "an object that does not exist (null owner)");
    // fail does not return, so a null owner never gets here.
    fail(operation, "the thread of " + QByteArray(owner->metaObject()->className()) + " \""
                        + owner->objectName().toUtf8() + "\" (" + describeQThread(owner->thread()) + ")");
}

void ThreadAffinity::failOwner(const Thread& owner, const char* operation) noexcept
{
    // isCurrentThread is false for a stopped thread, whoever asks; the suffix tells that case from
    // a wrong caller.
    fail(operation, "the thread \"" + owner.name().toUtf8() + "\"" + (owner.isRunning() ? "" : " (not running)"));
}

} // namespace Ferrow
