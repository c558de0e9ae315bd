/*
 * Lets a Qt timer drain an executor in slices; the limit is checked between tasks, so one long
 * task can hold the event loop past 50 ms.
 */
#include "varnet/MainThreadDriver.h"

#include "varnet/MainThread.h"

namespace Varnet {

MainThreadDriver::MainThreadDriver(LimitedTimeExecutor* executor, QObject* parent)
    : QObject(parent)
    , m_executor(executor ? executor : mainThread())
{
    connect(&m_timer, &QTimer::timeout, this, &MainThreadDriver::operate, Qt::DirectConnection);
    m_timer.start(200);
}

MainThreadDriver::~MainThreadDriver() = default;

void MainThreadDriver::operate()
{
    m_executor->run(0.05, 0.05);
}

} // namespace Varnet
