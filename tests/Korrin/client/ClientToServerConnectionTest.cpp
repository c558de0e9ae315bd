#include "ClientTestSupport.h"

#include "client/ClientHandShakeHandler.h"
#include "client/ConnectionManagerInternal.h"
#include "protocol/MessageFlush.h"
#include "accounts/AttributeResourcePermissions.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

std::shared_ptr<Korrin::ConnectionManager> newManager()
{
    return std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
}

TEST(ClientConnectionUrl, WithoutSchemeFailsAndReportsAfterTheCall)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    auto connection = manager->openConnection(QUrl(QStringLiteral("127.0.0.1")), false, QString(), nullptr);
    EventLog events(*connection);
    EXPECT_EQ(connection->state(), Korrin::ConnectionFailedPermanent);
    EXPECT_TRUE(events.states.empty());
    EXPECT_TRUE(connection->latestErrorString().startsWith(QStringLiteral("No scheme specified in the URL (")));
    EXPECT_TRUE(connection->serverUrl().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !events.states.empty(); }));
    // The deferred event carries the state like every other one.
    EXPECT_EQ(events.states, std::vector<int32_t>{Korrin::ConnectionFailedPermanent});
    EXPECT_EQ(events.disconnected, 0);
}

TEST(ClientConnectionUrl, UnsupportedSchemeKeepsTheUrlAndUsesUpATransportNumber)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    auto first = manager->openConnection(QUrl(QStringLiteral("tcp://127.0.0.1:1")), false, QString(), nullptr);
    auto other = manager->openConnection(QUrl(QStringLiteral("gopher://example.org:70")), false, QString(), nullptr);
    auto second = manager->openConnection(QUrl(QStringLiteral("tcp://127.0.0.1:1")), false, QString(), nullptr);
    EXPECT_EQ(other->latestErrorString(), QStringLiteral("Unsupported scheme for connection: \"gopher\""));
    EXPECT_EQ(other->serverUrl(), QUrl(QStringLiteral("gopher://example.org:70")));
    EXPECT_FALSE(other->transport());
    const int a = first->transport()->transportName().mid(QStringLiteral("client-transport-").size()).toInt();
    const int b = second->transport()->transportName().mid(QStringLiteral("client-transport-").size()).toInt();
    EXPECT_TRUE(first->transport()->transportName().startsWith(QStringLiteral("client-transport-")));
    EXPECT_EQ(b, a + 2);
}

TEST(ClientConnectionUrl, PasswordIsKeptApartFromTheStoredUrl)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    auto connection =
        manager->openConnection(QUrl(QStringLiteral("tcp://user:s%20cret@127.0.0.1:1/x")), false, QString(), nullptr);
    EXPECT_EQ(connection->core()->connectionPassword(), QStringLiteral("s cret"));
    EXPECT_TRUE(connection->core()->url().password().isEmpty());
    EXPECT_EQ(connection->serverUrl(), QUrl(QStringLiteral("tcp://127.0.0.1:1")));
}

TEST(ClientConnection, StateDescriptionNamesTheLatestError)
{
    InProcessClient client;
    client.open();
    EXPECT_EQ(client.connection->stateDescription(), QStringLiteral("Not initialized"));
    client.connection->close();
    EXPECT_EQ(client.connection->stateDescription(), QStringLiteral("Connection failure"));
    client.connection->core()->setLatestError(Korrin::ERROR_CONNECTION, QStringLiteral("Unable to connect"));
    EXPECT_EQ(client.connection->stateDescription(), QStringLiteral("Connection failure: Unable to connect"));
}

TEST(ClientConnection, ErrorChangesRaiseTheHostEvents)
{
    InProcessClient client;
    client.open();
    std::vector<QString> texts;
    std::vector<unsigned int> flags;
    client.connection->latestErrorStringChanged.addListener(client.connection, [&](QString t) { texts.push_back(t); });
    client.connection->latestErrorFlagsChanged.addListener(client.connection,
                                                           [&](Korrin::ErrorFlags f) { flags.push_back(f.value()); });
    client.connection->core()->stopAfterError(QStringLiteral("Problem"));
    EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("Problem")});
    EXPECT_EQ(flags, std::vector<unsigned int>{0x100});
}

TEST(ClientConnection, InternalConnectionSpeaksTheNewestProtocol)
{
    InProcessClient client;
    client.open();
    client.connection->core()->setInternal(true);
    EXPECT_EQ(client.connection->protocolVersion(), 30200u);
    EXPECT_FALSE(client.connection->isUsersSupported());
    EXPECT_EQ(client.connection->core()->url(), Korrin::ClientToServerConnection::internalUrl());
    EXPECT_EQ(client.connection->createCanvasUrl("c-1"), QUrl(QStringLiteral("brevia://internal/c-1")));
}

TEST(ClientConnection, QueuedMessagesWaitForAConnectedTransportInOrder)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("lonely"));
    auto connection = manager->openConnection(clientEnd, false, false, QString());
    connection->core()->activateDocument(1000001);
    connection->core()->activateDocument(1000001);
    connection->core()->activateDocument(1000002);
    manager->update();
    EXPECT_EQ(connection->core()->outgoingQueue(Korrin::STREAM_NODE_SYNC).size(), 2u);
}

TEST(ClientConnection, CloseFailsForGoodAndSaysDisconnectedOnce)
{
    InProcessClient client;
    client.open();
    client.completeHandshake();
    ASSERT_EQ(client.connection->state(), Korrin::Connected);
    client.connection->close();
    client.connection->close();
    EXPECT_EQ(client.events->states, (std::vector<int32_t>{Korrin::Connected, Korrin::ConnectionFailedPermanent}));
    EXPECT_EQ(client.events->disconnected, 1);
    EXPECT_TRUE(client.connection->core()->sharedServerConfig().isEmpty());
    EXPECT_FALSE(client.connection->connectionManager());
    ASSERT_TRUE(waitFor([&] { return client.serverEnd->state() == Tolvik::TransportManager::STATE_CLOSED; }));
}

TEST(ClientConnection, LostTransportIsATemporaryFailure)
{
    InProcessClient client;
    client.open();
    client.completeHandshake();
    client.serverEnd.reset();
    client.server.reset();
    ASSERT_TRUE(waitFor([&] { return client.connection->state() == Korrin::ConnectionFailedTemporary; }));
    EXPECT_EQ(client.connection->latestErrorFlags().value(), 0x02u);
    EXPECT_EQ(client.events->disconnected, 1);
}

TEST(ClientConnection, LoweringTheFailureLimitBelowTheTimeSpentFailsAtOnce)
{
    InProcessClient client;
    client.open();
    ASSERT_TRUE(client.server->waitForBundles(0, 1));
    client.connection->core()->setCompleteFailureAfterMilliseconds(0);
    EXPECT_EQ(client.connection->state(), Korrin::ConnectionFailedPermanent);
}

struct CanvasUrlCase {
    const char* server;
    QByteArray externalUrl;
    const char* expected;
};

class CanvasUrl : public ::testing::TestWithParam<CanvasUrlCase>
{
};

// The connection starts connecting to the server: an address, not a name, so that no name is looked up.
TEST_P(CanvasUrl, IsBuiltFromTheServerUrlOrTheExternalUrl)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    auto connection = manager->openConnection(QUrl(QString::fromLatin1(GetParam().server)), false, QString(), nullptr);
    if (!GetParam().externalUrl.isEmpty())
        connection->core()->setSharedServerConfig({{"system/external-url", GetParam().externalUrl}});
    EXPECT_EQ(connection->createCanvasUrl("abc-1").toString(), QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, CanvasUrl,
                         ::testing::Values(CanvasUrlCase{"tcp://127.0.0.1:80", {}, "http://127.0.0.1/open/abc-1"},
                                           CanvasUrlCase{"tcp://127.0.0.1", {}, "http://127.0.0.1/open/abc-1"},
                                           CanvasUrlCase{"tcp://127.0.0.1:81", {}, "http://127.0.0.1:81/open/abc-1"},
                                           CanvasUrlCase{"ssl://127.0.0.1:443", {}, "https://127.0.0.1/open/abc-1"},
                                           CanvasUrlCase{"ssl://127.0.0.1:1234", {}, "https://127.0.0.1:1234/open/abc-1"},
                                           CanvasUrlCase{"ssl://127.0.0.1", "https://public.example/some/path",
                                                         "https://public.example/open/abc-1"},
                                           CanvasUrlCase{"tcp://127.0.0.1", "public.example",
                                                         "http://public.example/open/abc-1"}));

struct EnforceCase {
    QByteArray value;
    bool expected;
};

class EnforceSetting : public ::testing::TestWithParam<EnforceCase>
{
};

TEST_P(EnforceSetting, ReadsLikeABoolean)
{
    InProcessClient client;
    client.open();
    client.connection->core()->setSharedServerConfig({{"system/enforce-canvas-password", GetParam().value},
                                                      {"system/enforce-vantor-folder-registration", GetParam().value},
                                                      {"system/enforce-vantor-folder-password", GetParam().value}});
    EXPECT_EQ(client.connection->enforceCanvasPassword(), GetParam().expected);
    EXPECT_EQ(client.connection->enforceVantorFolderRegistration(), GetParam().expected);
    EXPECT_EQ(client.connection->enforceVantorFolderPassword(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnforceSetting,
                         ::testing::Values(EnforceCase{"False", false}, EnforceCase{"0", false}, EnforceCase{"", false},
                                           EnforceCase{"yes", true}, EnforceCase{"1", true}, EnforceCase{"TRUE", true}));

TEST(ConnectionManager, DroppedConnectionsLeaveTheListAndDestructionClosesTheRest)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    auto kept = manager->openConnection(std::shared_ptr<Tolvik::TransportManager>(), false, false, QString());
    auto dropped = manager->openConnection(std::shared_ptr<Tolvik::TransportManager>(), false, false, QString());
    dropped.reset();
    EXPECT_EQ(manager->connections().size(), 1u);
    manager->processIncomingMessages();
    EXPECT_EQ(manager->connections().size(), 1u);
    EXPECT_EQ(kept->connectionManager(), manager);
    manager.reset();
    EXPECT_EQ(kept->state(), Korrin::ConnectionFailedPermanent);
    EXPECT_FALSE(kept->connectionManager());
}

TEST(ConnectionManager, RegistersTheResourcePermissionsSerialiser)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    Korrin::AttributeResourcePermissions permissions(nullptr, "permissions");
    EXPECT_TRUE(bool(manager->typeRegistry().createSerializer(&permissions)));
}

TEST(ConnectionManager, ServerIdsAreRememberedByServerAndAnnouncedOnChange)
{
    MainThreadScope mainThread;
    auto manager = newManager();
    std::vector<QString> announced;
    auto owner = std::make_shared<int>(0);
    manager->serverIdChanged.addListener(owner, [&](QUrl, QString id) { announced.push_back(id); });
    const QUrl server(QStringLiteral("tcp://haven.example:9000"));
    manager->internal()->setServerId(server, QStringLiteral("one"));
    manager->internal()->setServerId(server, QStringLiteral("one"));
    manager->internal()->setServerId(server, QStringLiteral("two"));
    EXPECT_EQ(announced, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(manager->lastReportedServerId(QUrl(QStringLiteral("tcp://u@haven.example:9000/path?q#f"))),
              QStringLiteral("two"));
    EXPECT_EQ(manager->lastReportedServerId(QUrl(QStringLiteral("tcp://haven.example"))), QString());
    EXPECT_EQ(manager->serverUrlFromServerId(QStringLiteral("two")), server);
    EXPECT_TRUE(manager->serverUrlFromServerId(QStringLiteral("three")).isEmpty());
}

TEST(ConnectionManager, ConnectedTcpHandshakeReportsTheServerId)
{
    MainThreadScope mainThread;
    TestSupport::ScriptedTcpServer server;
    server.setHook([](TestSupport::ScriptedPeer& peer, int stream, const QByteArray&) {
        if (stream != 0)
            return;
        const size_t n = peer.receivedOn(0).size();
        if (n == 1)
            peer.send(0, bundleOf(acceptResponse(), config(), connectionIdMessage(8)));
        else if (n == 3)
            peer.send(0, bundleOf(credentialsResponse(), setToken()));
    });
    auto manager = newManager();
    auto connection = manager->openConnection(server.url(), false, QStringLiteral("t"), nullptr);
    ASSERT_TRUE(waitFor([&] { return connection->state() == Korrin::Connected; }));
    EXPECT_EQ(manager->lastReportedServerId(server.url()), QStringLiteral("server-one"));
    EXPECT_EQ(manager->serverUrlFromServerId(QStringLiteral("server-one")), server.url());
    EXPECT_TRUE(connection->isUsersSupported());
}

} // namespace
