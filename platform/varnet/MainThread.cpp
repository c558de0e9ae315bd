#include "varnet/MainThread.h"

namespace Varnet {

LimitedTimeExecutor* mainThread()
{
    // Never destroyed: objects released at process exit may still post to it.
    static LimitedTimeExecutor* const executor = new LimitedTimeExecutor;
    return executor;
}

LimitedTimeExecutor* beforeInput()
{
    return mainThread();
}

} // namespace Varnet
