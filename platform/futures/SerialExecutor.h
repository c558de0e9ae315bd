#pragma once

#include "futures/Executor.h"

#include <memory>

namespace Futures {

// Runs the functions it is given one at a time, in the order of add(), on an underlying executor
// that may itself run many at once. Each function is a separate add() on the underlying executor.
// Destroying the SerialExecutor cancels nothing: what is queued still runs. If the underlying
// executor drops a step unrun, the functions waiting here are dropped with it.
class SerialExecutor : public Executor {
public:
    explicit SerialExecutor(KeepAlive<> parent);
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;
    ~SerialExecutor() override;

    void add(Func func) override;

private:
    struct State;
    class Step;
    std::shared_ptr<State> state_;
};

} // namespace Futures
