// The JSON document store's flush: 1,000 documents of 50 nodes each, every one changed once, then
// written by one flush on the store thread (each node file replaced whole under its lock and synced).
// Target: at least 2,000 documents a second.
// Its read of a large canvas: the node text of 100,000 notes parsed, loaded and built into the live tree,
// as the store does on a document's first open; and the same of a canvas of notes as clients store them
// (seven attributes each, the checkout's canvas types), its tree then made the document's root.
// The cold read of such a canvas as the program makes it: its two files on disk, read by a store that
// has just listed them, into the nodes the store keeps and the live tree; the file's read and parse and
// the tree's build are given apart (ms per read), the teardown afterwards is not timed. And the store's
// whole load of it, straight from the file into the live tree and through stored nodes.
#include "DocumentStorageJSONWorker_p.h"
#include "NoteCanvas.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "core/QuadrelleRoot.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocumentTypes.h"
#include "documents/ServerNode.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include <QBuffer>

#include <QTemporaryDir>

#include <chrono>

#include <benchmark/benchmark.h>

namespace {

using namespace Korrin;

constexpr int kDocuments = 1000;
constexpr int kNodesPerDocument = 50;

std::shared_ptr<ServerDocumentNodeTypes> nodeTypes()
{
    auto types = std::make_shared<ServerDocumentNodeTypes>("bench");
    ServerNodeTypeDefinition root;
    root.name = "root";
    types->addType(root);
    ServerNodeTypeDefinition note;
    note.name = "note";
    ServerAttributeTypeDefinition text;
    text.name = "text";
    text.typeId = Brisko::ValueTypeId::Text;
    note.addAttribute(text);
    types->addType(note);
    return types;
}

QByteArray documentId(int i)
{
    return QByteArray("00000000-0000-4000-8000-") + QByteArray::number(i).rightJustified(12, '0');
}

void BM_FlushChangedDocuments(benchmark::State& state)
{
    QTemporaryDir dir;
    DocumentStorageJSONWorker store(dir.filePath("store"));
    const auto types = nodeTypes();
    for (int i = 0; i < kDocuments; ++i) {
        DocumentRecord record;
        record.id = documentId(i);
        record.type = "bench";
        record.name = QStringLiteral("Document %1").arg(i);
        record.nodeTypes = types;
        store.addDocument(record);
        store.addSingleNode({record.id, "root"}, "root", "root", "");
        for (int n = 0; n < kNodesPerDocument; ++n) {
            const QByteArray node = "node-" + QByteArray::number(n);
            store.addSingleNode({record.id, node}, "note", node, "root");
            store.setAttributeSimple({{record.id, node}, "text"}, QByteArray(64, 'x'));
        }
        store.setDocumentRootNode(record.id, "root");
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int i = 0; i < kDocuments; ++i)
            store.setAttributeSimple({{documentId(i), "node-0"}, "text"}, QByteArray::number(round).repeated(8));
        state.ResumeTiming();
        if (store.flushChangesToDisk() != 0)
            state.SkipWithError("a node file could not be written");
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
    state.counters["documents/s"] =
        benchmark::Counter(double(state.iterations() * kDocuments), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlushChangedDocuments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Each iteration loads the node text of `notes` notes below a root into a live tree, which becomes its
// document's root when asked.
void readEachIteration(benchmark::State& state, const QByteArray& text,
                       const std::shared_ptr<ServerDocumentNodeTypes>& types, int notes, bool asRoot)
{
    const Brisko::TypeRegistry registry;
    for (auto _ : state) {
        JSONStorageDocument stored;
        stored.setNodeTypes(types);
        if (!stored.loadNodedataFromText(text)) {
            state.SkipWithError("the node text did not load");
            break;
        }
        const auto document = ServerDocument::create(registry, nullptr);
        const JSONStorageDocument::ServerTree tree = stored.toServerTree(document.get(), false);
        if (!tree.root || int(tree.root->children().size()) != notes || !tree.leftOut.empty()) {
            state.SkipWithError("the live tree is not whole");
            break;
        }
        if (asRoot)
            document->setRootNode(tree.root);
    }
    state.SetItemsProcessed(state.iterations() * notes);
}

void BM_ReadLargeCanvas(benchmark::State& state)
{
    const int notes = int(state.range(0));
    JSONStorageDocument written;
    written.setNodeTypes(nodeTypes());
    auto root = std::make_shared<JSONStorageNode>();
    root->guid = root->name = root->type = "root";
    written.addNode(root);
    for (int n = 0; n < notes; ++n) {
        auto note = std::make_shared<JSONStorageNode>();
        note->guid = note->name = documentId(n);
        note->type = "note";
        note->parentId = root->guid;
        Brisko::BundleCore value;
        Brisko::BundleWriterCore writer(value);
        writer.write(QStringLiteral("Note %1 of the canvas").arg(n));
        note->setAttributeSimple("text", value.bytes());
        written.addNode(note);
    }
    written.setRootNodeId(root->guid);
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    written.nodesJSON(text);
    // Only the text is wanted; the document has no directory to be written to.
    written.nodesChanged = false;

    readEachIteration(state, text.data(), nodeTypes(), notes, false);
}
BENCHMARK(BM_ReadLargeCanvas)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ReadNoteCanvas(benchmark::State& state)
{
    const int notes = int(state.range(0));
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    setupQuadrelleSearchPath();
    ServerDocumentTypes types;
    if (!types.loadDocumentTypes(QStringLiteral("quadrelle:server"))) {
        state.SkipWithError("the document types did not load");
        return;
    }
    const Brisko::TypeRegistry registry;
    QBuffer text;
    {
        const auto written = ServerDocument::create(registry, nullptr);
        auto root = std::make_shared<ServerNode>(written.get());
        root->guid = root->name = "root";
        root->type = "brevia_shared_canvas";
        for (int n = 0; n < notes; ++n)
            NoteCanvas::addNote(*written, *root, n);
        written->setRootNode(root);
        QSet<QByteArray> assets;
        const auto stored = JSONStorageDocument::createJSONDocument(*written, assets);
        text.open(QIODevice::WriteOnly);
        stored->nodesJSON(text);
        stored->nodesChanged = false;
    }
    readEachIteration(state, text.data(), types.documentType("qv-brevia"), notes, true);
}
BENCHMARK(BM_ReadNoteCanvas)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The checkout's canvas types, or null when they do not load.
std::unique_ptr<ServerDocumentTypes> canvasTypes()
{
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    setupQuadrelleSearchPath();
    auto types = std::make_unique<ServerDocumentTypes>();
    if (!types->loadDocumentTypes(QStringLiteral("quadrelle:server")))
        return nullptr;
    return types;
}

// Writes a canvas of that many notes as the program stores it, as document id below root; false on failure.
bool writeNoteCanvas(const Brisko::TypeRegistry& registry, const QString& root, const QByteArray& id, int notes)
{
    const auto written = ServerDocument::create(registry, nullptr);
    written->setId(id);
    written->setName(QStringLiteral("Cold canvas"));
    written->setDocumentType("qv-brevia");
    auto top = std::make_shared<ServerNode>(written.get());
    top->guid = top->name = "root";
    top->type = "brevia_shared_canvas";
    for (int n = 0; n < notes; ++n)
        NoteCanvas::addNote(*written, *top, n);
    written->setRootNode(top);
    QSet<QByteArray> assets;
    const auto stored = JSONStorageDocument::createJSONDocument(*written, assets);
    stored->directory = root + QLatin1Char('/') + QString::fromLatin1(id);
    return stored->save();
}

void BM_ColdReadNoteCanvasFiles(benchmark::State& state)
{
    const int notes = int(state.range(0));
    const std::unique_ptr<ServerDocumentTypes> types = canvasTypes();
    if (!types)
        return state.SkipWithError("the document types did not load");
    const Brisko::TypeRegistry registry;
    QTemporaryDir dir;
    const QString root = dir.filePath("store");
    const QByteArray id = documentId(1);
    if (!writeNoteCanvas(registry, root, id, notes))
        return state.SkipWithError("the canvas could not be written");
    using Clock = std::chrono::steady_clock;
    double readMs = 0;
    double treeMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<DocumentStorageJSONWorker>(root);
        store->listAllDocuments([&types](const QByteArray& type) { return types->documentType(type); });
        const auto document = ServerDocument::create(registry, nullptr);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const std::shared_ptr<JSONStorageDocument> stored = store->loadNodeData(id);
        const Clock::time_point read = Clock::now();
        JSONStorageDocument::ServerTree tree;
        if (stored)
            tree = stored->toServerTree(document.get(), false);
        const Clock::time_point built = Clock::now();
        state.PauseTiming();
        readMs += std::chrono::duration<double, std::milli>(read - start).count();
        treeMs += std::chrono::duration<double, std::milli>(built - read).count();
        if (!tree.root || int(tree.root->children().size()) != notes || !tree.leftOut.empty()) {
            state.SkipWithError("the live tree is not whole");
            break;
        }
        tree = {};
        store.reset();
        state.ResumeTiming();
    }
    state.counters["read ms"] = readMs / double(state.iterations());
    state.counters["tree ms"] = treeMs / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * notes);
}
BENCHMARK(BM_ColdReadNoteCanvasFiles)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The store's whole load of such a canvas on its thread, as a document's first open runs it: the live tree
// built, the stored side left released to the file, what a load drops dropped. Arg 1: straight from the
// file into the live tree (the store's way); 0: through the stored nodes (its way for a file to repair).
void BM_ColdLoadNoteCanvasTree(benchmark::State& state)
{
    const int notes = int(state.range(0));
    const bool straight = state.range(1) != 0;
    const std::unique_ptr<ServerDocumentTypes> types = canvasTypes();
    if (!types)
        return state.SkipWithError("the document types did not load");
    const Brisko::TypeRegistry registry;
    QTemporaryDir dir;
    const QString root = dir.filePath("store");
    const QByteArray id = documentId(1);
    if (!writeNoteCanvas(registry, root, id, notes))
        return state.SkipWithError("the canvas could not be written");
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<DocumentStorageJSONWorker>(root);
        store->listAllDocuments([&types](const QByteArray& type) { return types->documentType(type); });
        const auto document = ServerDocument::create(registry, nullptr);
        state.ResumeTiming();
        JSONStorageDocument::ServerTree tree;
        if (straight) {
            tree = store->loadServerTreeInOnePass(id, document.get(), [] {});
        } else if (const std::shared_ptr<JSONStorageDocument> stored = store->loadNodeData(id)) {
            tree = stored->toServerTree(document.get(), false);
            store->releaseNodeData(id, [] {});
        }
        state.PauseTiming();
        if (!tree.root || int(tree.root->children().size()) != notes || !tree.leftOut.empty()) {
            state.SkipWithError("the live tree is not whole");
            break;
        }
        tree = {};
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * notes);
}
BENCHMARK(BM_ColdLoadNoteCanvasTree)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
