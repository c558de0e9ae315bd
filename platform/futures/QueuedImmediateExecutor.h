#pragma once

#include "futures/Executor.h"

namespace Futures {

// Runs each function at once on the calling thread, unless that thread is already running a
// function of a QueuedImmediateExecutor: then it is queued on the thread and runs right after
// the current one, on the same thread. Re-entrant chains thus run flat, in order.
class QueuedImmediateExecutor : public Executor {
public:
    static QueuedImmediateExecutor& instance();

    void add(Func func) override;
};

} // namespace Futures
