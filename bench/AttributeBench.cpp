// Cost of writing a typed attribute that has one change listener.
#include "ostrel/AttributeT.h"

#include <benchmark/benchmark.h>

namespace {

void BM_IntSetWithListener(benchmark::State& state)
{
    Ostrel::AttributeT<int> attribute(nullptr, "value");
    int64_t changes = 0;
    attribute.addListener([&](Ostrel::Attribute*, int) { ++changes; }, Ostrel::Attribute::ROLE_CHANGE);
    int v = 0;
    for (auto _ : state)
        attribute.setValue(++v, Ostrel::Attribute::EXPLICIT);
    benchmark::DoNotOptimize(changes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntSetWithListener);

void BM_IntSetEqualValue(benchmark::State& state)
{
    Ostrel::AttributeT<int> attribute(nullptr, "value", 1);
    attribute.addListener([](Ostrel::Attribute*, int) {}, Ostrel::Attribute::ROLE_CHANGE);
    for (auto _ : state)
        attribute.setValue(1, Ostrel::Attribute::EXPLICIT);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntSetEqualValue);

void BM_StringSetWithListener(benchmark::State& state)
{
    Ostrel::AttributeT<QString> attribute(nullptr, "value");
    int64_t changes = 0;
    attribute.addListener([&](Ostrel::Attribute*, int) { ++changes; }, Ostrel::Attribute::ROLE_CHANGE);
    const QString texts[2] = {QStringLiteral("first value"), QStringLiteral("second value")};
    int i = 0;
    for (auto _ : state)
        attribute.setValue(texts[++i & 1], Ostrel::Attribute::EXPLICIT);
    benchmark::DoNotOptimize(changes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringSetWithListener);

} // namespace

BENCHMARK_MAIN();
