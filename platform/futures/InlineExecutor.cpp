/*
 * Calls each function inside add(), which therefore returns only after it finishes.
 */
#include "futures/InlineExecutor.h"

namespace Futures {

InlineExecutor& InlineExecutor::instance()
{
    static InlineExecutor executor;
    return executor;
}

void InlineExecutor::add(Func func)
{
    func();
}

} // namespace Futures
