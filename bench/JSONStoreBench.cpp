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
// The flush of changes kept while such a canvas's nodes are in their file only (loaded straight into the
// live tree): one edit, 100 edits of different notes, or 1,000 notes created as clients make them. The
// first flush after the load, and the next one after the same changes again (its figure "next ms"); both
// with the rise of the peak resident size above the size before the flush.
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
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include <QBuffer>

#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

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

// Such a canvas in a temporary store of its own, and a store that has just listed it, as a program's start does.
struct ColdCanvas
{
    std::unique_ptr<ServerDocumentTypes> types = canvasTypes();
    Brisko::TypeRegistry registry;
    QTemporaryDir dir;
    QString root = dir.filePath("store");
    QByteArray id = documentId(1);

    // What failed, or null once the canvas is written.
    const char* write(int notes)
    {
        if (!types)
            return "the document types did not load";
        return writeNoteCanvas(registry, root, id, notes) ? nullptr : "the canvas could not be written";
    }
    std::unique_ptr<DocumentStorageJSONWorker> openStore() const
    {
        auto store = std::make_unique<DocumentStorageJSONWorker>(root);
        store->listAllDocuments([this](const QByteArray& type) { return types->documentType(type); });
        return store;
    }
};

void BM_ColdReadNoteCanvasFiles(benchmark::State& state)
{
    const int notes = int(state.range(0));
    ColdCanvas cold;
    if (const char* failed = cold.write(notes))
        return state.SkipWithError(failed);
    const Brisko::TypeRegistry& registry = cold.registry;
    const QByteArray& id = cold.id;
    using Clock = std::chrono::steady_clock;
    double readMs = 0;
    double treeMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = cold.openStore();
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
    ColdCanvas cold;
    if (const char* failed = cold.write(notes))
        return state.SkipWithError(failed);
    const Brisko::TypeRegistry& registry = cold.registry;
    const QByteArray& id = cold.id;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = cold.openStore();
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

// The resident size or its peak (a line of /proc/self/status) in KiB.
long statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string wanted(key);
    while (std::getline(status, line))
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::stol(line.substr(wanted.size()));
    return 0;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The values of one note's attributes as the store keeps a note that a client made.
std::vector<std::pair<QByteArray, QByteArray>> noteAttributes(const Brisko::TypeRegistry& registry)
{
    const auto document = ServerDocument::create(registry, nullptr);
    auto top = std::make_shared<ServerNode>(document.get());
    top->guid = top->name = "root";
    top->type = "brevia_shared_canvas";
    NoteCanvas::addNote(*document, *top, 7);
    document->setRootNode(top);
    QSet<QByteArray> assets;
    const auto stored = JSONStorageDocument::createJSONDocument(*document, assets);
    std::vector<std::pair<QByteArray, QByteArray>> values;
    for (const auto& node : stored->nodes())
        if (node->type == "brevia_note")
            for (const auto& [name, attribute] : node->attributes)
                if (JSONStorageAttributeSimple* simple = attribute->asSimple())
                    values.emplace_back(name, simple->value);
    return values;
}

// Arg 0: notes; arg 1: 0 one edit, 1 100 edits, 2 1,000 creations.
void BM_FlushKeptChangesOfLoadedCanvas(benchmark::State& state)
{
    const int notes = int(state.range(0));
    const int kind = int(state.range(1));
    ColdCanvas cold;
    if (const char* failed = cold.write(notes))
        return state.SkipWithError(failed);
    const Brisko::TypeRegistry& registry = cold.registry;
    const QByteArray& id = cold.id;
    const auto attributes = noteAttributes(registry);
    using Clock = std::chrono::steady_clock;
    double firstMs = 0;
    double nextMs = 0;
    double firstPeakMiB = 0;
    double nextPeakMiB = 0;
    int made = 0;
    // The changes of one round; true when all of them were kept for the flush.
    const auto change = [&](DocumentStorageJSONWorker& store, const std::vector<QByteArray>& noteIds, int round) {
        if (kind == 2) {
            for (int n = 0; n < 1000; ++n) {
                const QByteArray note = "made-note-" + QByteArray::number(made++);
                store.addSingleNode({id, note}, "brevia_note", note, "root");
                for (const auto& [name, value] : attributes)
                    store.setAttributeSimple({{id, note}, name}, value);
            }
        } else {
            const int edits = kind == 0 ? 1 : 100;
            for (int n = 0; n < edits; ++n) {
                const QByteArray note = noteIds[size_t(n * 997 % int(noteIds.size()))];
                Brisko::BundleCore title;
                Brisko::BundleWriterCore writer(title);
                writer.write(QStringLiteral("Edited in round %1").arg(round));
                store.setAttributeSimple({{id, note}, "title"}, title.bytes());
            }
        }
        return store.documentNodeCount(id) < notes / 2;
    };
    double firstCpuMs = 0;
    double nextCpuMs = 0;
    // One flush timed, on the clock and in this thread's CPU time (the syncs wait off it), with the peak
    // resident size's rise above the size before it (the mapped node file's pages count in it).
    const auto flush = [&](DocumentStorageJSONWorker& store, double& ms, double& cpuMs, double& peakMiB) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const double cpuStart = threadCpuMs();
        const Clock::time_point start = Clock::now();
        const int failures = store.flushChangesToDisk();
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        cpuMs += threadCpuMs() - cpuStart;
        peakMiB += double(statusKiB("VmHWM:") - before) / 1024;
        return failures == 0;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto store = cold.openStore();
        const auto document = ServerDocument::create(registry, nullptr);
        JSONStorageDocument::ServerTree tree = store->loadServerTreeInOnePass(id, document.get(), [] {});
        if (!tree.root || int(tree.root->children().size()) < notes)
            return state.SkipWithError("the live tree is not whole");
        std::vector<QByteArray> noteIds;
        for (const auto& child : tree.root->children())
            if (child.second->type == "brevia_note")
                noteIds.push_back(child.second->guid);
        tree = {};
        if (!change(*store, noteIds, 1))
            return state.SkipWithError("the changes were not kept");
        if (!flush(*store, firstMs, firstCpuMs, firstPeakMiB))
            return state.SkipWithError("the first flush failed");
        if (!change(*store, noteIds, 2))
            return state.SkipWithError("the next changes were not kept");
        if (!flush(*store, nextMs, nextCpuMs, nextPeakMiB))
            return state.SkipWithError("the next flush failed");
        store.reset();
        state.ResumeTiming();
    }
    const double rounds = double(state.iterations());
    state.counters["first ms"] = firstMs / rounds;
    state.counters["next ms"] = nextMs / rounds;
    state.counters["first cpu ms"] = firstCpuMs / rounds;
    state.counters["next cpu ms"] = nextCpuMs / rounds;
    state.counters["first peak MiB"] = firstPeakMiB / rounds;
    state.counters["next peak MiB"] = nextPeakMiB / rounds;
}
BENCHMARK(BM_FlushKeptChangesOfLoadedCanvas)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
