// The widget text of N note nodes (the values a note made over REST holds, in the server's order), written
// from the nodes' values straight and through the kept note with its listeners, as a widget list writes the
// notes of a canvas it has not listed before. Items: notes written.
#include "Calloway/models/NoteWidgetWriter.h"
#include "Calloway/rest/CompactJsonWriter.h"

#include "brisko/TypeRegistry.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using Korrin::ServerAttributeSimple;

std::shared_ptr<Korrin::ServerNode> noteNode(Korrin::ServerDocument& document, int i)
{
    auto note = std::make_shared<Korrin::ServerNode>(&document);
    note->type = "brevia_note";
    note->guid = Korrin::generateUuid();
    note->name = note->guid;
    const auto add = [&](auto attribute) { note->addChildAttribute(attribute, false); };
    Ostrel::AttributeLocation2f location(nullptr, QByteArrayLiteral("location"));
    location.set(Zephrin::Vector2T<float>(float(i % 300) * 320.0f, float(i / 300) * 320.0f), Ostrel::Attribute::EXPLICIT);
    add(ServerAttributeSimple::createAttr(&document, "location", location));
    add(ServerAttributeSimple::createT<float>(&document, "depth", float(i + 1)));
    Ostrel::AttributeT<Zephrin::SizeT<float>> size(nullptr, QByteArrayLiteral("size"), {100.0f, 100.0f},
                                                   QByteArrayLiteral("width"), QByteArrayLiteral("height"));
    size.set(Zephrin::Vector2T<float>(300.0f, 300.0f), Ostrel::Attribute::EXPLICIT);
    add(ServerAttributeSimple::createAttr(&document, "size", size));
    add(ServerAttributeSimple::createT<float>(&document, "scale", 1.0f));
    add(ServerAttributeSimple::createT<bool>(&document, "pinned", false));
    add(ServerAttributeSimple::createT<QString>(&document, "text", QStringLiteral("A note of the canvas %1").arg(i)));
    add(ServerAttributeSimple::createT<Ferrow::ColorPMA>(&document, "background-color",
                                                        Ferrow::ColorPMA(1.0f, 1.0f, 0.5f, 1.0f)));
    add(ServerAttributeSimple::createT<QString>(&document, "title", QStringLiteral("Note %1").arg(i)));
    add(ServerAttributeSimple::createT<Ferrow::ColorPMA>(&document, "text-color", Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f)));
    add(ServerAttributeSimple::createT<bool>(&document, "auto-text-color", false));
    return note;
}

void writeNotes(benchmark::State& state, bool throughNote)
{
    const int notes = int(state.range(0));
    const Brisko::TypeRegistry registry;
    const auto document = Korrin::ServerDocument::create(registry, nullptr);
    std::vector<std::shared_ptr<Korrin::ServerNode>> nodes;
    nodes.reserve(size_t(notes));
    for (int i = 0; i < notes; ++i)
        nodes.push_back(noteNode(*document, i));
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
