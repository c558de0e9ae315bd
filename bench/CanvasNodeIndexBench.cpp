// The index of a canvas's nodes by element id on a canvas of N notes as the REST API stores them (under one
// holder below the root, as the fixed containers hold them): its making from the tree at the first lookup, a
// lookup of a note it holds, of a note that two nodes name, and of an id no node has (which walks the tree).
// Counters: the index's bytes per node it holds.
#include "NoteCanvas.h"

#include "Calloway/models/CanvasNodeIndex.h"

#include "brisko/TypeRegistry.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Canvas {
    explicit Canvas(int notes)
    {
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->guid = Korrin::generateUuid();
        root->name = root->guid;
        document->setRootNode(root);
        auto holder = std::make_shared<Korrin::ServerNode>(document.get());
        holder->guid = Korrin::generateUuid();
        holder->name = holder->guid;
        root->addChildNode(holder, false);
        ids.reserve(size_t(notes));
        for (int i = 0; i < notes; ++i)
            ids.push_back(QString::fromUtf8(NoteCanvas::addNote(*document, *holder, i)->name));
        // A second node of the last note's id, under the first note.
        auto twin = std::make_shared<Korrin::ServerNode>(document.get());
        twin->guid = Korrin::generateUuid();
        twin->name = ids.back().toUtf8();
        twin->type = "brevia_note";
        holder->childNode(ids.front().toUtf8())->addChildNode(twin, false);
    }

    const Brisko::TypeRegistry registry;
    const std::shared_ptr<Korrin::ServerDocument> document = Korrin::ServerDocument::create(registry, nullptr);
    std::vector<QString> ids;
};

void setBytesPerNode(benchmark::State& state, const Calloway::CanvasNodeIndex& index)
{
    state.counters["bytes/node"] = double(index.bytesHeld()) / double(index.size());
}

void BM_MakeTheIndex(benchmark::State& state)
{
    const Canvas canvas(int(state.range(0)));
    for (auto _ : state) {
        Calloway::CanvasNodeIndex index(canvas.document);
        benchmark::DoNotOptimize(index.nodesNamed(canvas.ids.front()).size());
    }
    Calloway::CanvasNodeIndex index(canvas.document);
    index.nodesNamed(canvas.ids.front());
    setBytesPerNode(state, index);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each lookup asks for another of the ids, one of them named twice when named.
void lookUp(benchmark::State& state, bool twice)
{
    const Canvas canvas(int(state.range(0)));
    Calloway::CanvasNodeIndex index(canvas.document);
    const size_t expected = twice ? 2 : 1;
    size_t next = 0;
    for (auto _ : state) {
        const QString& id = twice ? canvas.ids.back() : canvas.ids[next];
        next = (next + 7919) % (canvas.ids.size() - 1);
        if (index.nodesNamed(id).size() != expected)
            return state.SkipWithError("the index named another number of nodes");
    }
    setBytesPerNode(state, index);
    state.SetItemsProcessed(state.iterations());
}

void BM_LookUpANote(benchmark::State& state)
{
    lookUp(state, false);
}

void BM_LookUpAnIdOfTwoNodes(benchmark::State& state)
{
    lookUp(state, true);
}

void BM_LookUpAnAbsentId(benchmark::State& state)
{
    const Canvas canvas(int(state.range(0)));
    Calloway::CanvasNodeIndex index(canvas.document);
    const QString absent = QString::fromUtf8(Korrin::generateUuid());
    for (auto _ : state) {
        if (!index.nodesNamed(absent).empty())
            return state.SkipWithError("an absent id was named");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_MakeTheIndex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookUpANote)->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_LookUpAnIdOfTwoNodes)->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_LookUpAnAbsentId)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
