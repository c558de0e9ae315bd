// The widget text of N note nodes (the values a note made over REST holds, in the server's order), written
// from the nodes' values straight and through the kept note with its listeners, as a widget list writes the
// notes of a canvas it has not listed before. Items: notes written.
#include "NoteCanvas.h"

#include "Calloway/models/NoteWidgetWriter.h"
#include "Calloway/rest/CompactJsonWriter.h"

#include "brisko/TypeRegistry.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

void writeNotes(benchmark::State& state, bool throughNote)
{
    const int notes = int(state.range(0));
    const Brisko::TypeRegistry registry;
    const auto document = Korrin::ServerDocument::create(registry, nullptr);
    // Notes as the REST API stores them, kept in the order they were made.
    const auto holder = std::make_shared<Korrin::ServerNode>(document.get());
    std::vector<std::shared_ptr<Korrin::ServerNode>> nodes;
    nodes.reserve(size_t(notes));
    for (int i = 0; i < notes; ++i)
        nodes.push_back(NoteCanvas::addNote(*document, *holder, i));
    const QByteArray parent = Korrin::generateUuid();
    for (auto _ : state) {
        Calloway::NoteWidgetWriter writer(registry);
        QByteArray text;
        Calloway::CompactJsonWriter json(text);
        for (const auto& node : nodes) {
            const bool written = throughNote ? writer.writeThroughNote(json, *node, parent) : writer.write(json, *node, parent);
            if (!written)
                return state.SkipWithError("a note was not written");
        }
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetItemsProcessed(state.iterations() * notes);
}

void BM_WriteNotesStraight(benchmark::State& state)
{
    writeNotes(state, false);
}

void BM_WriteNotesThroughTheNote(benchmark::State& state)
{
    writeNotes(state, true);
}

} // namespace

BENCHMARK(BM_WriteNotesStraight)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WriteNotesThroughTheNote)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
