#include "ferrow/BGThreadExecutor.h"

#include "ferrow/BGThread.h"
#include "ferrow/SingleShotTask.h"

namespace Ferrow {

BGThreadExecutor::BGThreadExecutor(std::shared_ptr<BGThread> pool) : m_pool(std::move(pool)) {}

BGThreadExecutor::~BGThreadExecutor() = default;

std::shared_ptr<BGThreadExecutor> BGThreadExecutor::instance()
{
    static const auto executor = std::make_shared<BGThreadExecutor>(BGThread::instance());
    return executor;
}

std::shared_ptr<BGThreadExecutor> BGThreadExecutor::instanceIo()
{
    static const auto executor = std::make_shared<BGThreadExecutor>(std::make_shared<BGThread>("BGThreadIo", 4));
    return executor;
}

void BGThreadExecutor::add(Func func)
{
    m_pool->addTask(std::make_shared<SingleShotTask>(std::move(func)));
}

} // namespace Ferrow
