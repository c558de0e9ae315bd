/*
 * Alternates between testing the condition and processing events for about 20 ms at most. The
 * condition is tested before the deadline, so one that already holds succeeds even with a zero
 * time-out.
 */
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <thread>

namespace TestSupport {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::yield();
    }
    return true;
}

} // namespace TestSupport
