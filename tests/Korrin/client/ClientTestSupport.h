#pragma once

#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeInitKey.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageWriter.h"

#include "support/MainThreadDrain.h"
#include "support/PumpUntil.h"
#include "support/FutureText.h"
#include "support/ScriptedPeer.h"
#include "support/ValueBytes.h"
#include "support/WaitFor.h"
#include "support/WireBuilder.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "ferrow/BinaryData.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <functional>
#include <memory>
#include <vector>

namespace ClientTest {

using TestSupport::waitFor;

// One bundle holding the given messages, written as the server writes them.
template <typename... Messages>
QByteArray bundleOf(const Messages&... messages)
{
    Brisko::BundleCore core;
    Korrin::MessageStatistics statistics;
    Korrin::MessageWriter writer(core, &statistics, Korrin::kProtocol_3_2_0);
    (messages.write(writer), ...);
    return core.bytes();
}

using TestSupport::int32Bytes;

// The message with which a scripted server introduces a node.
inline Korrin::MessageNodeIntroduce nodeIntroduce(Korrin::MessageType type, const QByteArray& guid, uint32_t wireId,
                                                  uint32_t host, const QByteArray& name,
                                                  const QByteArray& typeName = "node")
{
    Korrin::MessageNodeIntroduce message;
    message.type = type;
    message.guid = guid;
    message.wireId = wireId;
    message.hostWireId = host;
    message.typeName = typeName;
    message.name = name;
    return message;
}

inline QByteArray openingConnectBundle()
{
    return TestSupport::WireBuilder()
        .u32(505)
        .str(Korrin::MessageHandShakeInitKey::defaultKey())
        .u32(500)
        .u32(4)
        .str("3.2.0")
        .str("3.1.1")
        .str("3.1.0")
        .str("3.0.0")
        .bytes();
}

inline Korrin::MessageHandShakeConnectResponse acceptResponse(const char* protocol = "3.2.0")
{
    Korrin::MessageHandShakeConnectResponse response;
    response.accepted = Korrin::MessageHandShakeConnectResponse::Accept;
    response.protocol = protocol;
    response.serverVersion = "4.2.1";
    response.serverId = "server-one";
    response.serverEndonym = "Haven";
    return response;
}

inline Korrin::MessageHandShakeConfig config(const QByteArray& serverName = "Brevia test")
{
    Korrin::MessageHandShakeConfig message;
    message.config.insert("system/server-name", serverName);
    return message;
}

inline Korrin::MessageHandShakeSetConnectionId connectionIdMessage(int32_t id)
{
    Korrin::MessageHandShakeSetConnectionId message;
    message.connectionId = id;
    return message;
}

inline Korrin::MessageHandShakeCredentialsResponse credentialsResponse(int32_t code = 0, const QString& text = {})
{
    Korrin::MessageHandShakeCredentialsResponse message;
    message.errorCode = code;
    message.message = text;
    message.userId = 42;
    message.username = QStringLiteral("alice");
    message.tokenHash = QStringLiteral("hash-of-token");
    return message;
}

inline Korrin::MessageHandShakeSetToken setToken(const QByteArray& token = "reconnect-token-1")
{
    Korrin::MessageHandShakeSetToken message;
    message.token = token;
    return message;
}

// The states a connection object announces with "state-changed", and its other node events. As the
// listeners' receiver it takes them along when it goes first.
struct EventLog : Ostrel::Node {
    explicit EventLog(Ostrel::Node& node)
    {
        node.eventAddListener("state-changed", this, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData& data) {
            Ferrow::BinaryData copy = data;
            bool ok = false;
            const int32_t state = copy.readInt32(&ok);
            states.push_back(ok ? state : -1);
        });
        node.eventAddListener("connected", this, Ostrel::Node::SYNCHRONOUS,
                              [this](const Ferrow::BinaryData&) { ++connected; });
        node.eventAddListener("disconnected", this, Ostrel::Node::SYNCHRONOUS,
                              [this](const Ferrow::BinaryData&) { ++disconnected; });
    }
    std::vector<int32_t> states;
    int connected = 0;
    int disconnected = 0;
};

// Drives the SDK's main-thread executor while it lives, and at its end runs what the main thread still
// owes: released objects and deferred deletes of closed sockets. Declared first, so that it ends last.
struct MainThreadScope {
    Varnet::MainThreadDriver driver;
    ~MainThreadScope()
    {
        TestSupport::drainMainThread();
    }
};

// A client connection over an in-process transport pair whose server end a test scripts.
struct InProcessClient {
    explicit InProcessClient(QMap<QByteArray, unsigned int> modules = {{"quillon-core", 7}},
                             std::shared_ptr<Korrin::AssetStorage> store = nullptr)
        : manager(std::make_shared<Korrin::ConnectionManager>(std::move(store), std::move(modules)))
        , clientEnd(Tolvik::TransportManagerThreadToThread::create(QStringLiteral("client-end")))
        , serverEnd(Tolvik::TransportManagerThreadToThread::create(QStringLiteral("server-end")))
    {
        clientEnd->setPeer(serverEnd);
        server = std::make_unique<TestSupport::ScriptedPeer>(serverEnd);
    }

    void open(const QString& token = QStringLiteral("token-1"))
    {
        connection = manager->openConnection(clientEnd, false, false, token);
        events = std::make_unique<EventLog>(*connection);
    }

    // Answers the opening bundle the way a server accepts a fresh connection on that protocol, then logs
    // the client in.
    void completeHandshake(int32_t id = 17, const char* protocol = "3.2.0")
    {
        server->waitForBundles(0, 1);
        server->send(0, bundleOf(acceptResponse(protocol), config(), connectionIdMessage(id)));
        server->waitForBundles(0, 3);
        server->send(0, bundleOf(credentialsResponse(), setToken()));
        waitFor([this] { return connection->state() != Korrin::Uninitialized; });
    }

    // Objects handed to the SDK's main-thread executor die there, as in the server process.
    MainThreadScope mainThread;
    std::shared_ptr<Korrin::ConnectionManager> manager;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> clientEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> serverEnd;
    std::unique_ptr<TestSupport::ScriptedPeer> server;
    std::shared_ptr<Korrin::ClientToServerConnection> connection;
    std::unique_ptr<EventLog> events;
};

// A test over a client connection whose scripted server has completed the handshake.
class HandshakenClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.open();
        client.completeHandshake(17, protocol());
        ASSERT_EQ(client.connection->state(), Korrin::Connected);
    }

    // The protocol the scripted server chooses; a fixture overrides it to test an older peer.
    virtual const char* protocol() const { return "3.2.0"; }

    Korrin::ClientToServerConnectionInternal& core() { return *client.connection->core(); }
    // One manager pass: queued requests go out, received answers are matched.
    void pump() { client.manager->update(); }
    void pumpUntil(const std::function<bool()>& done) { ASSERT_TRUE(TestSupport::pumpUntil(*client.manager, done)); }

    // The canvas "doc-1" as a subscription asks for it, with an element factory for its type.
    std::shared_ptr<Korrin::DocumentInfo> canvasInfo()
    {
        client.manager->setElementFactory("canvas", std::make_shared<Korrin::ElementFactory>());
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType("canvas");
        info->setDocumentId("doc-1");
        return info;
    }

    InProcessClient client;
};

} // namespace ClientTest
