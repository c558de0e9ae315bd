// Cost of a continuation hop through a thread-backed queue executor, and of a promise/future
// round trip on one thread.

#include "futures/Future.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// One worker thread draining a queue, as the system's single-thread executors do.
class QueueExecutor : public Futures::Executor {
public:
    QueueExecutor() : worker_([this] { loop(); }) {}
    ~QueueExecutor() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

    void add(Func func) override
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(func));
        }
        wake_.notify_one();
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            std::deque<Func> batch;
            batch.swap(queue_);
            lock.unlock();
            for (auto& f : batch)
                f();
            batch.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Func> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

// A chain of 'hops' continuations on the queue executor, started from and awaited on this thread;
// reported per hop.
void BM_ViaHop(benchmark::State& state)
{
    QueueExecutor executor;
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
