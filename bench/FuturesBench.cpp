// Cost of a continuation hop through a thread-backed queue executor, and of a promise/future
// round trip on one thread.

#include "futures/Future.h"

#include "support/ThreadExecutor.h"

#include <benchmark/benchmark.h>

namespace {

using TestSupport::ThreadExecutor;

// A chain of 'hops' continuations on the worker thread's queue, started from and awaited on this thread;
// reported per hop.
void BM_ViaHop(benchmark::State& state)
{
    ThreadExecutor executor;
    const auto hops = state.range(0);
    for (auto _ : state) {
        auto future = Futures::makeFuture(0).via(&executor);
        for (int64_t i = 0; i < hops; ++i)
            future = std::move(future).thenValue([](int v) { return v + 1; });
        benchmark::DoNotOptimize(future.get());
    }
    state.SetItemsProcessed(state.iterations() * hops);
    state.counters["ns_per_hop"] =
        benchmark::Counter(double(state.iterations() * hops), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViaHop)->Arg(1)->Arg(100)->UseRealTime();

// Promise set and future get on one thread.
void BM_PromiseSetGet(benchmark::State& state)
{
    for (auto _ : state) {
        Futures::Promise<int> promise;
        auto future = promise.getFuture();
        promise.setValue(1);
        benchmark::DoNotOptimize(future.get());
    }
}
BENCHMARK(BM_PromiseSetGet);

// An inline continuation attached before completion.
void BM_InlineThenValue(benchmark::State& state)
{
    for (auto _ : state) {
        Futures::Promise<int> promise;
        auto future = promise.getFuture().thenValue([](int v) { return v + 1; });
        promise.setValue(1);
        benchmark::DoNotOptimize(future.value());
    }
}
BENCHMARK(BM_InlineThenValue);

} // namespace

BENCHMARK_MAIN();
