// Cost of writing a typed attribute that has one change listener, of a write and clear on a priority layer,
// and the size of the common attribute types (counters sizeof_*).
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeFlagsT.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeStringList.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"

#include <benchmark/benchmark.h>

namespace {

enum class SizeFlag : unsigned int { First = 1 };
enum class SizeEnum { First };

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

// A value on the high-priority layer over the user's, then cleared: the visible value flips twice a round.
void BM_FloatPriorityLayerSetAndClear(benchmark::State& state)
{
    Ostrel::AttributeT<float> attribute(nullptr, "value", 0.0f);
    int64_t changes = 0;
    attribute.addListener([&](Ostrel::Attribute*, int) { ++changes; }, Ostrel::Attribute::ROLE_CHANGE);
    attribute.setValue(1.0f, Ostrel::Attribute::EXPLICIT);
    float v = 1.0f;
    for (auto _ : state) {
        attribute.setValue(v += 1.0f, Ostrel::Attribute::HIGH_PRIORITY);
        attribute.clearValue(Ostrel::Attribute::HIGH_PRIORITY);
    }
    benchmark::DoNotOptimize(changes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatPriorityLayerSetAndClear);

// Reads each layer of a text attribute that holds a user value only.
void BM_StringValueOfEveryLayer(benchmark::State& state)
{
    Ostrel::AttributeT<QString> attribute(nullptr, "value", QStringLiteral("default"));
    attribute.setValue(QStringLiteral("user"), Ostrel::Attribute::EXPLICIT);
    for (auto _ : state) {
        for (int layer = Ostrel::Attribute::DEFAULT; layer <= Ostrel::Attribute::HIGH_PRIORITY; ++layer)
            benchmark::DoNotOptimize(&attribute.value(Ostrel::Attribute::Layer(layer)));
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_StringValueOfEveryLayer);

void BM_AttributeSizes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
    state.counters["sizeof_attribute"] = double(sizeof(Ostrel::Attribute));
    state.counters["sizeof_string"] = double(sizeof(Ostrel::AttributeT<QString>));
    state.counters["sizeof_float"] = double(sizeof(Ostrel::AttributeT<float>));
    state.counters["sizeof_int"] = double(sizeof(Ostrel::AttributeT<int>));
    state.counters["sizeof_bool"] = double(sizeof(Ostrel::AttributeT<bool>));
    state.counters["sizeof_enum"] = double(sizeof(Ostrel::AttributeT<SizeEnum>));
    state.counters["sizeof_vector2f"] = double(sizeof(Ostrel::AttributeT<Zephrin::Vector2T<float>>));
    state.counters["sizeof_sizef"] = double(sizeof(Ostrel::AttributeT<Zephrin::SizeT<float>>));
    state.counters["sizeof_color"] = double(sizeof(Ostrel::AttributeT<Ferrow::Color>));
    state.counters["sizeof_colorpma"] = double(sizeof(Ostrel::AttributeT<Ferrow::ColorPMA>));
    state.counters["sizeof_stringlist"] = double(sizeof(Ostrel::AttributeT<QStringList>));
    state.counters["sizeof_flags"] = double(sizeof(Ostrel::AttributeFlagsT<SizeFlag>));
}
BENCHMARK(BM_AttributeSizes)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
