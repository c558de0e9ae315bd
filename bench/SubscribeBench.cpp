// Subscribing a client to an in-memory canvas of 10k and 100k nodes, each node with two text
// attributes, or of notes as clients store them, all below the root (BM_SubscribeNoteCanvas): the time from the subscription until the last message of the document is queued
// for the client through a real document connection of a real client connection; and the time
// the subscribed connection takes to forget those nodes one by one.
#include "NoteCanvas.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentTypes.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include "accounts/User.h"
#include "brisko/TypeRegistry.h"
#include "core/Uuid.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace Korrin;

namespace {

struct Canvas
{
    QTemporaryDir root;
    Brisko::TypeRegistry registry;
    std::shared_ptr<KorrinServer> server;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> serverEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> clientEnd;
    std::shared_ptr<ServerToClientConnection> client;
    std::shared_ptr<ServerDocuments> types;
    std::shared_ptr<ServerDocument> document;

    enum class Nodes { TwoTexts, Notes };

    explicit Canvas(int nodes, Nodes kind = Nodes::TwoTexts)
    {
        // The checkout's canvas node types, which the document connection checks each node against.
        QDir::addSearchPath(QStringLiteral("quadrelle"), QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets"));
        types = std::make_shared<ServerDocuments>(std::weak_ptr<ServerDocumentHost>());
        if (!types->loadDocumentTypes(QStringLiteral("quadrelle:server")))
            throw std::runtime_error("SubscribeBench: the document types did not load");
        Settings settings;
        settings.setRoot(root.path());
        settings.setTcpAddress(QStringLiteral("127.0.0.1"));
        settings.setTcpPort(0);
        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(false);
        server = KorrinServer::create(settings, {}, nullptr, nullptr);
        server->start();
        serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("bench-server"));
        clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("bench-client"));
        serverEnd->setPeer(clientEnd);
        clientEnd->setPeer(serverEnd);
        User user;
        user.id = 1000;
        user.fullName = QStringLiteral("Reader");
        client = ServerToClientConnection::create(server->syncHost(), serverEnd, nullptr, 7, user, std::make_shared<SyncServices>());

        document = ServerDocument::create(registry, nullptr);
        document->setId("bench-canvas");
        document->setDocumentType("qv-brevia");
        document->setNodeTypes(types->types().documentType("qv-brevia"));
        auto top = std::make_shared<ServerNode>(document.get());
        top->name = "root";
        top->type = "node";
        top->guid = generateUuid();
        document->setRootNode(top);
        if (kind == Nodes::Notes) {
            top->type = "brevia_shared_canvas";
            for (int i = 1; i < nodes; ++i)
                NoteCanvas::addNote(*document, *top, i);
            return;
        }
        // 100 groups of nodes below the root, so that no node has an outsized child list.
        std::shared_ptr<ServerNode> group;
        for (int i = 1; i < nodes; ++i) {
            auto node = std::make_shared<ServerNode>(document.get());
            node->guid = generateUuid();
            node->name = node->guid;
            node->type = "brevia_note";
            node->addChildAttribute(ServerAttributeSimple::createT<QString>(document.get(), "title", QStringLiteral("Note")),
                                    false);
            node->addChildAttribute(
                ServerAttributeSimple::createT<QString>(document.get(), "text", QStringLiteral("Some text of a note")),
                false);
            if (!group || i % (nodes / 100 + 1) == 0) {
                top->addChildNode(node, false);
                group = node;
            } else {
                group->addChildNode(node, false);
            }
        }
    }
    ~Canvas()
    {
        document.reset();
        client->finish();
        client.reset();
        server.reset();
    }
};

// Times the subscriptions of fresh document connections to the canvas, one per iteration.
void subscribeRepeatedly(benchmark::State& state, Canvas& canvas)
{
    uint32_t wireId = 1;
    for (auto _ : state) {
        auto link = ServerDocumentConnection::create(*canvas.client->nodeSyncHandler(), *canvas.client,
                                                     canvas.document, wireId++, false);
        canvas.document->sendDocumentToNewSubscriber(link.get());
        // Sending, unsubscribing and tearing the connection's maps down are not part of the subscription.
        state.PauseTiming();
        canvas.client->nodeSyncHandler()->flushPending();
        canvas.document->removeConnection(link.get());
        link.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(canvas.document->nodeCount());
}

void BM_SubscribeCanvas(benchmark::State& state)
{
    Canvas canvas(int(state.range(0)));
    subscribeRepeatedly(state, canvas);
}
BENCHMARK(BM_SubscribeCanvas)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The canvas a REST client's replica subscribes to: every note right below the root.
void BM_SubscribeNoteCanvas(benchmark::State& state)
{
    Canvas canvas(int(state.range(0)), Canvas::Nodes::Notes);
    subscribeRepeatedly(state, canvas);
}
BENCHMARK(BM_SubscribeNoteCanvas)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The subscribed connection forgetting the canvas's nodes one by one, as it does when they leave the
// client's view: only the erases from its node map are timed; the time should grow linearly.
void BM_ForgetCanvasNodes(benchmark::State& state)
{
    Canvas canvas(int(state.range(0)));
    uint32_t wireId = 1;
    size_t forgotten = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = ServerDocumentConnection::create(*canvas.client->nodeSyncHandler(), *canvas.client,
                                                     canvas.document, wireId++, false);
        canvas.document->sendDocumentToNewSubscriber(link.get());
        canvas.client->nodeSyncHandler()->flushPending();
        std::vector<std::shared_ptr<ServerNode>> nodes{canvas.document->rootNode()};
        nodes.reserve(link->nodeIds().size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (const auto& [name, child] : nodes[i]->children())
                nodes.push_back(child);
        }
        state.ResumeTiming();
        for (const std::shared_ptr<ServerNode>& node : nodes)
            link->nodeIds().eraseByLocalId(*node);
        state.PauseTiming();
        forgotten = nodes.size();
        canvas.document->removeConnection(link.get());
        link.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(forgotten);
}
BENCHMARK(BM_ForgetCanvasNodes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
