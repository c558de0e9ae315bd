// Costs of the data model's values: a float set on the user layer with one change listener (every set a
// change), and a 10,000-node Bezier stroke read from its archive form.
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeVectorContainer.h"
#include "ostrel/AttributeT.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_FloatSetOnUserLayerWithListener(benchmark::State& state)
{
    Ostrel::AttributeT<float> attribute(nullptr, "scale", 1.0f);
    int64_t changes = 0;
    attribute.addListener([&](Ostrel::Attribute*, int) { ++changes; }, Ostrel::Attribute::ROLE_CHANGE);
    float v = 0.0f;
    for (auto _ : state) {
        v += 1.0f;
        attribute.setValue(v, Ostrel::Attribute::EXPLICIT);
    }
    benchmark::DoNotOptimize(changes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatSetOnUserLayerWithListener);

// A stroke as the annotation element stores it: nodes along a curve, z half the line width.
Ostrel::ArchiveElement strokeArchive(int nodes)
{
    std::vector<Glenmar::BezierNode> points;
    points.reserve(size_t(nodes));
    for (int i = 0; i < nodes; ++i) {
        const float x = 100.0f + float(i) * 0.731f;
        const float y = 200.0f + float(i % 97) * 1.379f;
        points.emplace_back(Zephrin::Vector3T<float>(x - 0.25f, y - 0.5f, 1.5f), Zephrin::Vector3T<float>(x, y, 1.5f),
                            Zephrin::Vector3T<float>(x + 0.25f, y + 0.5f, 1.5f));
    }
    Ostrel::AttributeVectorContainer<Glenmar::BezierNode> source(nullptr, "points");
    source.replaceAll(std::move(points));
    Ostrel::Archive archive;
    return source.serialize(archive);
}

void BM_BezierContainerReadFromArchive(benchmark::State& state)
{
    const Ostrel::ArchiveElement element = strokeArchive(int(state.range(0)));
    Ostrel::AttributeVectorContainer<Glenmar::BezierNode> points(nullptr, "points");
    for (auto _ : state) {
        points.deserialize(element);
        benchmark::DoNotOptimize(points.values().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BezierContainerReadFromArchive)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
