#pragma once

#include "ferrow/Task.h"
#include "futures/Function.h"

#include <atomic>

namespace Ferrow {

// A task running its function at most once; it sets the state Done as it runs, and the function (with
// its captures) is destroyed right after it ran.
class SingleShotTask : public Task {
public:
    using Function = Futures::Function<void()>;

    explicit SingleShotTask(Function function, double priority = kDefaultPriority);
    ~SingleShotTask() override;

    void doTask() override;
    bool hasRun() const { return m_ran.load(); }

private:
    Function m_function;
    std::atomic<bool> m_ran{false};
};

} // namespace Ferrow
