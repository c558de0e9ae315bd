/*
 * Measures what Event::raise costs with 1 and with 100 listeners, for both ways of registering
 * them.
 */
#include "ostrel/Event.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Raise with listeners that run in place, ownerless (the cheapest path) and owned (locks a weak owner).
void raiseWithListeners(benchmark::State& state, bool owned)
{
    Ostrel::Event<int> event;
    // Held by this frame for the whole run, so the weak owner can be locked at each raise.
    auto owner = std::make_shared<int>(0);
    long sum = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        if (owned)
            event.addListener(owner, [&sum](int v) { sum += v; });
        else
            event.addListener(Ostrel::EventFlags(), nullptr, [&sum](int v) { sum += v; });
    }
    for (auto _ : state)
        event.raise(1);
    benchmark::DoNotOptimize(sum);
    // Counts listener calls, not raises: a raise with 100 listeners is 100 items, which makes both
    // sizes comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EventRaise(benchmark::State& state)
{
    raiseWithListeners(state, false);
}

void BM_EventRaiseOwned(benchmark::State& state)
{
    raiseWithListeners(state, true);
}

BENCHMARK(BM_EventRaise)->Arg(1)->Arg(100);
BENCHMARK(BM_EventRaiseOwned)->Arg(1)->Arg(100);

} // namespace

BENCHMARK_MAIN();
