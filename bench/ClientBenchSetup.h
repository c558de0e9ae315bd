#pragma once

// What the client benchmarks share: a real server on the JSON store with one stored document of the
// node test type, and one client over an in-process transport pair that has subscribed it.
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"
#include "core/QuadrelleRoot.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "support/PumpUntil.h"
#include "support/server/JsonStoreServer.h"

#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace ClientBench {

inline constexpr const char* kType = "001_node_test_tables";

// Runs the client's main-thread work until done holds; false after the time-out. The SDK's main thread
// runs on every pass, not only on the driver's timer, so that no round trip waits for it.
inline bool pumpUntil(Korrin::ConnectionManager& manager, const std::function<bool()>& done, int timeoutMs = 60000)
{
    return TestSupport::pumpUntil(
        manager,
        [&] {
            Varnet::mainThread()->run(0.01, 0.01);
            return done();
        },
        std::chrono::milliseconds(timeoutMs));
}

// The server, its stored document (a root of type "test_node" that fill may give children) and a client
// whose element factory builds Node for "test_node", subscribed until the whole document has arrived.
template <typename Node>
struct Setup
{
    using Fill = TestSupport::JsonStoreServer::Fill;

    explicit Setup(const std::string& name, const Fill& fill = {})
    {
        const auto fail = [&](const char* what) { throw std::runtime_error(name + ": " + what); };
        server = TestSupport::JsonStoreServer::create(root.path());
        if (!server->start())
            fail("the server did not start");
        stored = TestSupport::JsonStoreServer::storeDocument(*server, kType, QStringLiteral("bench"), fill);

        manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
        auto factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<Node>("test_node");
        manager->setElementFactory(kType, factory);
        clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("bench-client"));
        serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("bench-server"));
        clientEnd->setPeer(serverEnd);
        server->connectTransport(serverEnd);
        connection = manager->openConnection(clientEnd, false, false, QString());
        if (!pumpUntil(*manager, [this] { return connection->state() == Korrin::Connected; }))
            fail("no connection");
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(kType);
        info->setDocumentId(stored->id());
        auto future = connection->subscribeDocument(info);
        if (!pumpUntil(*manager, [&] { return future.isReady(); }) || !future.hasValue())
            fail("no subscription");
        document = future.value();
        if (!pumpUntil(*manager, [this] { return document->isComplete(); }))
            fail("the document did not arrive");
    }

    ~Setup()
    {
        document.reset();
        connection->close();
        connection.reset();
        manager.reset();
        server->stop();
    }

    QTemporaryDir root;
    Varnet::MainThreadDriver driver;
    std::shared_ptr<Korrin::KorrinServer> server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::shared_ptr<Korrin::ConnectionManager> manager;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> clientEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> serverEnd;
    std::shared_ptr<Korrin::ClientToServerConnection> connection;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

// The benchmarks' main: the document types and migrations are read from the checkout's data folder.
inline int runBenchmarks(int argc, char** argv, const char* dataDir)
{
    QCoreApplication app(argc, argv);
    qputenv("QV_QUADRELLE_ROOT", dataDir);
    Korrin::setupQuadrelleSearchPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ClientBench
