// One local transaction of N node introductions by a real client, from its first introduction until
// the server's commit answer has completed the commit's future: a real server on the JSON store, the
// client over an in-process transport pair. Compare N = 1k and 10k: the time should grow linearly.
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/QuadrelleRoot.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "storage/sql/CoreMigrations.h"

#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Korrin;

namespace {

constexpr const char* kType = "001_node_test_tables";

class BenchNode : public Element
{
};

bool pumpUntil(ConnectionManager& manager, const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        Varnet::mainThread()->run(0.01, 0.01);
        manager.update();
    }
    return true;
}

struct Setup
{
    QTemporaryDir root;
    Varnet::MainThreadDriver driver;
    std::shared_ptr<KorrinServer> server;
    std::shared_ptr<ServerDocument> stored;
    std::shared_ptr<ConnectionManager> manager;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> clientEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> serverEnd;
    std::shared_ptr<ClientToServerConnection> connection;
    std::shared_ptr<DocumentConnection> document;

    Setup()
    {
        const QString json = root.path() + QStringLiteral("/json");
        QDir().mkpath(json);
        Settings s;
        s.setRoot(root.path());
        s.setTcpAddress(QStringLiteral("127.0.0.1"));
        s.setTcpPort(0);
        s.setAssetDir(root.path() + QStringLiteral("/assets"));
        s.setMipmapCacheDir(root.path() + QStringLiteral("/mipmaps"));
        s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
        s.setSqlEnabled(false);
        s.setJsonStorageEnabled(true);
        s.setJsonStorageRootDir(json);
        server = KorrinServer::create(s, {coreServerMigrationsSqlite(), assetMigrationsSqlite(json, s.assetDir())},
                                      nullptr, nullptr);
        server->setComponents(ServerComponents::defaults());
        if (!server->start())
            throw std::runtime_error("ClientIntroduceBench: the server did not start");
        stored = ServerDocument::create(server->typeRegistry(), server->documentHost());
        stored->setId(generateUuid());
        stored->setName(QStringLiteral("bench"));
        stored->setDocumentType(kType);
        stored->setDocumentState(ActiveAutosave);
        auto top = std::make_shared<ServerNode>(stored.get());
        top->type = "test_node";
        top->guid = generateUuid();
        top->name = top->guid;
        stored->setRootNode(top);
        stored->setStored(true);
        server->documents()->addDocument(stored, true);

        manager = std::make_shared<ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
        auto factory = std::make_shared<ElementFactory>();
        factory->addFactory<BenchNode>("test_node");
        manager->setElementFactory(kType, factory);
        clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("bench-client"));
        serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("bench-server"));
        clientEnd->setPeer(serverEnd);
        server->connectTransport(serverEnd);
        connection = manager->openConnection(clientEnd, false, false, QString());
        if (!pumpUntil(*manager, [this] { return connection->state() == Connected; }))
            throw std::runtime_error("ClientIntroduceBench: no connection");
        auto info = std::make_shared<DocumentInfo>();
        info->setDocumentType(kType);
        info->setDocumentId(stored->id());
        auto future = connection->subscribeDocument(info);
        if (!pumpUntil(*manager, [&] { return future.isReady(); }) || !future.hasValue())
            throw std::runtime_error("ClientIntroduceBench: no subscription");
        document = future.value();
    }

    ~Setup()
    {
        document.reset();
        connection->close();
        connection.reset();
        manager.reset();
        server->stop();
    }
};

void BM_LocalIntroductionsToCommitAnswer(benchmark::State& state)
{
    Setup setup;
    DocumentConnectionInternal& replica = *setup.document->internal();
    int batch = 0;
    for (auto _ : state) {
        // Each round adds its nodes under a new group of the root, so the root's child list stays small.
        Element* root = setup.document->documentRoot();
        auto* group = new BenchNode();
        group->setName("group" + QByteArray::number(++batch));
        // The root's monitor introduces the group, the group's monitor each of its nodes.
        const uint64_t id = replica.beginTransaction();
        root->addAttribute(group);
        for (int64_t i = 0; i < state.range(0); ++i) {
            auto* node = new BenchNode();
            node->setName("n" + QByteArray::number(qlonglong(i)));
            group->addAttribute(node);
        }
        auto commit = replica.commitTransaction(id);
        if (!pumpUntil(*setup.manager, [&] { return commit.isReady(); }) || commit.hasException()) {
            state.SkipWithError("the commit was not answered or failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LocalIntroductionsToCommitAnswer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The document types and migrations are read from the checkout's data folder.
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    setupQuadrelleSearchPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
