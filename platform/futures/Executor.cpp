/*
 * Supplies defaults for an executor that has one priority, never claims the calling thread and
 * leaves handles uncounted.
 */
#include "futures/Executor.h"

namespace Futures {

Executor::~Executor() = default;

void Executor::addWithPriority(Func func, int8_t)
{
    add(std::move(func));
}

int Executor::getNumPriorities() const
{
    return 1;
}

bool Executor::isOwnThread() const
{
    return false;
}

bool Executor::keepAliveAcquire() noexcept
{
    return false;
}

void Executor::keepAliveRelease() noexcept {}

} // namespace Futures
