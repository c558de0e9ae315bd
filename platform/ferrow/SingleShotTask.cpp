#include "ferrow/SingleShotTask.h"

namespace Ferrow {

SingleShotTask::SingleShotTask(Function function, double priority) : Task(priority), m_function(std::move(function))
{
}

SingleShotTask::~SingleShotTask() = default;

void SingleShotTask::doTask()
{
    if (m_ran.exchange(true))
        return;
    // Moved out so the captures are released as soon as the function returns, even if it throws.
    Function function = std::move(m_function);
    setState(State::Done);
    if (function)
        function();
}

} // namespace Ferrow
