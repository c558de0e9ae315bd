/*
 * Each timer tick runs one batch of the executor's queue on the thread whose event loop serves
 * this driver.
 */
#include "core/MainThreadExecutorDriver.h"

#include "core/MainThreadExecutor.h"

#include <utility>

namespace Korrin {

MainThreadExecutorDriver::MainThreadExecutorDriver(std::shared_ptr<MainThreadExecutor> executor)
    : m_executor(std::move(executor))
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &MainThreadExecutorDriver::operate, Qt::DirectConnection);
    m_timer->start(10);
}

// The timer is a child of this object, so QObject deletes it.
MainThreadExecutorDriver::~MainThreadExecutorDriver() = default;

void MainThreadExecutorDriver::operate()
{
    m_executor->run();
}

} // namespace Korrin
