#pragma once

#include "futures/Future.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace Futures {

// A future of every input's outcome, in input order, complete when all inputs are. It has no
// executor: it completes on the thread completing the last input. Nothing is cancelled.
template <class T>
Future<std::vector<Try<T>>> collectAll(std::vector<Future<T>> inputs)
{
    if (inputs.empty())
        return makeFuture(std::vector<Try<T>>());

    struct State {
        explicit State(std::size_t count) : results(count), remaining(count) {}
        std::vector<Try<T>> results;
        std::atomic<std::size_t> remaining;
        Promise<std::vector<Try<T>>> promise;
    };
    auto state = std::make_shared<State>(inputs.size());
    auto combined = state->promise.getFuture();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        detail::FutureAccess::takeCore(inputs[i])->setCallback([state, i](Try<T>&& result) {
            state->results[i] = std::move(result);
            if (state->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                state->promise.setValue(std::move(state->results));
        });
    }
    return combined;
}

// A future of every input's value, in input order; the first failure, in completion order,
// completes it at once and the later outcomes are dropped. It has no executor.
template <class T>
Future<std::vector<T>> collect(std::vector<Future<T>> inputs)
{
    if (inputs.empty())
        return makeFuture(std::vector<T>());

    struct State {
        explicit State(std::size_t count) : values(count), remaining(count) {}
        std::vector<std::optional<T>> values;
        std::atomic<std::size_t> remaining;
        std::atomic<bool> done{false};
        Promise<std::vector<T>> promise;

        void complete()
        {
            std::vector<T> out;
            out.reserve(values.size());
            for (auto& value : values)
                out.push_back(std::move(*value));
            promise.setValue(std::move(out));
        }
    };
    auto state = std::make_shared<State>(inputs.size());
    auto combined = state->promise.getFuture();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        detail::FutureAccess::takeCore(inputs[i])->setCallback([state, i](Try<T>&& result) {
            if (result.hasException()) {
                if (!state->done.exchange(true, std::memory_order_acq_rel))
                    state->promise.setException(std::move(result).exception());
            } else {
                state->values[i].emplace(std::move(result).value());
            }
            if (state->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
                !state->done.exchange(true, std::memory_order_acq_rel))
                state->complete();
        });
    }
    return combined;
}

} // namespace Futures
