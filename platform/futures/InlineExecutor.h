#pragma once

#include "futures/Executor.h"

namespace Futures {

// Runs each function at once, on the thread calling add().
class InlineExecutor : public Executor {
public:
    static InlineExecutor& instance();

    void add(Func func) override;
};

} // namespace Futures
