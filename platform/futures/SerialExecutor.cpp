#include "futures/SerialExecutor.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <deque>
#include <utility>

namespace Futures {

struct SerialExecutor::State {
    explicit State(KeepAlive<> executor) : parent(std::move(executor)) {}

    KeepAlive<> parent;
    Locking::Mutex mutex;
    std::deque<Func> queue LOCKING_GUARDED_BY(mutex);
    bool scheduled LOCKING_GUARDED_BY(mutex) = false; // a step is on the parent executor
};

// One step on the parent: runs the oldest function, then schedules the next step if more wait.
// A step destroyed unrun drops the waiting functions, and later adds schedule afresh.
class SerialExecutor::Step {
public:
    explicit Step(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Step(Step&& other) noexcept : state_(std::move(other.state_)) {}
    Step& operator=(Step&&) = delete;

    ~Step()
    {
        if (state_)
            dropWaiting(*state_);
    }

    void operator()()
    {
        auto state = std::move(state_);
        Func next;
        {
            Locking::ScopedLock lock(state->mutex);
            next = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // The next step is scheduled even when this function throws.
        struct ScheduleNext {
            std::shared_ptr<State>& state;
            ~ScheduleNext() { scheduleIfWaiting(state); }
        } scheduleNext{state};
        next();
    }

    static void post(const std::shared_ptr<State>& state) { state->parent->add(Step(state)); }

private:
    static void scheduleIfWaiting(const std::shared_ptr<State>& state)
    {
        {
            Locking::ScopedLock lock(state->mutex);
            if (state->queue.empty()) {
                state->scheduled = false;
                return;
            }
        }
        post(state);
    }

    static void dropWaiting(State& state)
    {
        std::deque<Func> dropped;
        const Locking::ScopedLock lock(state.mutex);
        dropped.swap(state.queue);
        state.scheduled = false;
        // 'dropped' is destroyed after the lock is released: breaking its promises may add here again.
    }

    std::shared_ptr<State> state_;
};

SerialExecutor::SerialExecutor(KeepAlive<> parent) : state_(std::make_shared<State>(std::move(parent))) {}

SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::add(Func func)
{
    {
        Locking::ScopedLock lock(state_->mutex);
        state_->queue.push_back(std::move(func));
        if (std::exchange(state_->scheduled, true))
            return;
    }
    Step::post(state_);
}

} // namespace Futures
