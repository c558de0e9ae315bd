// Server-index look-ups on a tree of 10^5 canvas entries: 100 folders of 10 subfolders of 100
// canvases: of the last entry in walk order, of an absent GUID, of a canvas id, of a home folder,
// of an entry filed while the index is in use, and the one walk that fills the GUID map.
#include "brisko/TypeRegistry.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerNode.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Korrin;

namespace {

// A server without services: look-ups need none.
class NoServices : public ServerIndexHost
{
public:
    Futures::Executor* mainThreadExecutor() const override { return nullptr; }
    const Brisko::TypeRegistry& typeRegistry() const override { return registry; }
    std::shared_ptr<ServerDocumentHost> documentHost() const override { return nullptr; }
    std::shared_ptr<DocumentStorage> documentStorage() const override { return nullptr; }
    std::shared_ptr<ServerDocuments> serverDocuments() const override { return nullptr; }
    UserManager* userManager() const override { return nullptr; }
    PermissionManager* permissionManager() const override { return nullptr; }
    bool isInternalServer() const override { return false; }
    bool hasAuthentication() const override { return true; }
    bool passwordProtectedCanvasesAllowed() const override { return true; }
    AssetMigration* assetMigration() const override { return nullptr; }

    Brisko::TypeRegistry registry;
};

struct Tree
{
    std::shared_ptr<NoServices> server = std::make_shared<NoServices>();
    std::shared_ptr<ServerDocument> document = ServerDocument::create(server->registry, nullptr);
    std::unique_ptr<ServerIndex> index;
    QByteArray lastGuid;
    QByteArray lastCanvasId;

    Tree()
    {
        auto root = node("server_index");
        document->setRootNode(root);
        for (int f = 0; f < 100; ++f) {
            auto folder = node("server_index_folder");
            root->addChildNode(folder, false);
            for (int s = 0; s < 10; ++s) {
                auto sub = node("server_index_folder");
                folder->addChildNode(sub, false);
                for (int c = 0; c < 100; ++c) {
                    auto entry = node("canvas_document");
                    const QByteArray canvasId = generateUuid();
                    entry->setAttributeValue<QString>("canvas-id", QString::fromLatin1(canvasId));
                    sub->addChildNode(entry, false);
                }
            }
        }
        // The last node in walk order: the last entry of the last subfolder of the last folder.
        std::shared_ptr<ServerNode> last = root;
        while (!last->children().empty())
            last = last->children().rbegin()->second;
        lastGuid = last->guid;
        lastCanvasId = last->stringAttribute("canvas-id")->toLatin1();
        index = std::make_unique<ServerIndex>(server, document);
    }

    std::shared_ptr<ServerNode> node(const char* type)
    {
        auto n = std::make_shared<ServerNode>(document.get());
        n->type = type;
        n->guid = generateUuid();
        n->name = n->guid;
        return n;
    }
};

Tree& tree()
{
    static Tree instance;
    return instance;
}

void BM_FindNodeByGuidLast(benchmark::State& state)
{
    Tree& t = tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.index->findNodeByGuid(t.lastGuid));
}
BENCHMARK(BM_FindNodeByGuidLast)->Unit(benchmark::kMicrosecond);

void BM_FindNodeByGuidAbsent(benchmark::State& state)
{
    Tree& t = tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.index->findNodeByGuid("absent"));
}
BENCHMARK(BM_FindNodeByGuidAbsent)->Unit(benchmark::kMicrosecond);

// Files a new entry with notification, finds it by GUID and takes it out again.
void BM_FileAndFindNewEntry(benchmark::State& state)
{
    Tree& t = tree();
    const std::shared_ptr<ServerNode> folder = t.document->rootNode()->children().begin()->second;
    t.index->findNodeByGuid(t.lastGuid);
    for (auto _ : state) {
        const std::shared_ptr<ServerNode> entry = t.node("canvas_document");
        folder->addChildNode(entry, true);
        benchmark::DoNotOptimize(t.index->findNodeByGuid(entry->guid));
        folder->removeChildNode(entry->name);
        t.document->nodeDeleted(entry);
    }
}
BENCHMARK(BM_FileAndFindNewEntry)->Unit(benchmark::kMicrosecond);

// The first look-up after the root is set walks the tree once to fill the map.
void BM_FillGuidMap(benchmark::State& state)
{
    Tree& t = tree();
    for (auto _ : state) {
        t.document->setRootNode(t.document->rootNode());
        benchmark::DoNotOptimize(t.index->findNodeByGuid("absent"));
    }
}
BENCHMARK(BM_FillGuidMap)->Unit(benchmark::kMillisecond);

void BM_FindNodeForCanvasLast(benchmark::State& state)
{
    Tree& t = tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.index->findNodeForCanvas(t.lastCanvasId));
}
BENCHMARK(BM_FindNodeForCanvasLast)->Unit(benchmark::kMicrosecond);

void BM_HomeFolder(benchmark::State& state)
{
    Tree& t = tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.index->homeFolder(1000));
}
BENCHMARK(BM_HomeFolder);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
