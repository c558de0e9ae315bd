/*
 * Runs three kinds of main-thread work in turn, five times over; whatever the fifth pass still
 * queues stays pending.
 */
#include "support/MainThreadDrain.h"

#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QEvent>

namespace TestSupport {

void drainMainThread()
{
    for (int pass = 0; pass < 5; ++pass) {
        Varnet::mainThread()->run(1.0, 1.0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace TestSupport
