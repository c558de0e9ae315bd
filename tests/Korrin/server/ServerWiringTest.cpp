// A real server built by the library's default components, on the JSON store and on the PostgreSQL
// test cluster, with scripted clients over TCP loopback: subscriptions, changes, storage across a
// restart, the start-up clean-up, the server index and the stop with clients connected.
#include "core/DocumentState.h"
#include "support/PgTestDatabase.h"
#include "support/ValueBytes.h"
#include "support/WaitFor.h"
#include "support/protocol/ClientBundle.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"
#include "support/server/ServerClient.h"
#include "support/sync/SyncTestClient.h"

#include "accounts/ActingUser.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "assets/AssetStorage.h"
#include "client/ClientToServerConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHandler.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "documents/DocumentStorage.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using Korrin::KorrinServer;
using TestSupport::SyncTestClient;

namespace {

// Selects the settings and the migrations the server is built with.
enum class Store { Json, Postgres };

constexpr const char* kNodeTestType = "001_node_test_tables";

using TestSupport::textBytes;

using TestSupport::ClientBundle;

// Holds one data root or database for the whole test, while the server on it may be replaced
// several times. Tests call startServer() first, as the other helpers use the running server.
class ServerWiringTest : public ::testing::TestWithParam<Store> {
protected:
    // The database exists in the PostgreSQL runs alone, so m_pg is empty for the JSON store and
    // must not be dereferenced there.
    void SetUp() override
    {
        if (GetParam() == Store::Postgres) {
            REQUIRE_POSTGRES();
            m_pg.emplace();
        }
    }

    // Clients go before the server they are connected to. The server may be null here, when a test
    // ended before it was created.
    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
        server.reset();
    }

    Korrin::Settings settings() const
    {
        // The JSON store also holds the checkout's own document types, the server index among them; the
        // cluster's database has the node tables of the server index and of the test types.
        Korrin::Settings s = GetParam() == Store::Json
            ? TestSupport::JsonStoreServer::settings(m_root.path())
            : TestSupport::PostgresStoreServer::nodeTestSettings(m_root.path(), m_pg->settings());
        // Zero leaves the default limit in place.
        if (maxAssetSize)
            s.setMaxAssetSize(maxAssetSize);
        return s;
    }

    // A new server on the test's data root or database, started with the default components.
    void startServer()
    {
        // Built anew at each start, so a test has to set maxAssetSize before calling this.
        const Korrin::Settings s = settings();
        // The migrations have to come from the same store as the settings, so both choose by the
        // test parameter.
        server = TestSupport::JsonStoreServer::create(s, GetParam() == Store::Json
                                                              ? TestSupport::JsonStoreServer::migrations(s)
                                                              : TestSupport::PostgresStoreServer::nodeTestMigrations(s));
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->storage());
    }

    // The old server is stopped and released before a new one opens the same store, so what a test
    // finds afterwards was read back from there. Document pointers taken earlier still belong to
    // the old server; look the document up again by its id.
    void restartServer()
    {
        clients.clear();
        server->stop();
        server.reset();
        startServer();
    }

    // A stored document of the test type whose root carries "label".
    std::shared_ptr<Korrin::ServerDocument> storeDocument(const QString& label)
    {
        auto document = Korrin::ServerDocument::create(server->typeRegistry(), server->documentHost());
        document->setId(Korrin::generateUuid());
        document->setName(QStringLiteral("wired"));
        document->setDocumentType(kNodeTestType);
        document->setDocumentState(Korrin::ActiveAutosave);
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->type = "test_node";
        root->guid = Korrin::generateUuid();
        root->name = root->guid;
        // The label and the root are set before the document is added, so they are part of what is
        // stored first.
        root->setAttributeValue<QString>("label", label);
        document->setRootNode(root);
        document->setStored(true);
        // An expectation, since ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(server->documents()->addDocument(document, true));
        return document;
    }

    // The label of the stored document as a fresh load from the store reads it.
    QString storedLabel(const QByteArray& documentId)
    {
        // Each way to fail returns its own marker in angle brackets, so a failed comparison shows
        // which step went wrong: the listing, the load, the attribute or its value.
        const std::shared_ptr<Korrin::ServerDocument> document = server->documents()->findDocumentById(documentId);
        if (!document)
            return QStringLiteral("<not listed>");
        // After a restart a document may be listed without its root, and is then loaded here. If
        // the root is already there, the label comes from memory, so call this after
        // restartServer() to test the store.
        if (!document->rootNode())
            document->loadFromStorage(server->storage());
        // The load may finish later, so both conditions are needed: a root that exists and a load
        // that is over.
        if (!TestSupport::waitFor([&] { return document->rootNode() && !document->isLoading(); }))
            return QStringLiteral("<not loaded>");
        const auto label = document->rootNode()->childAttribute("label");
        Korrin::ServerAttributeSimple* simple = label ? label->asSimpleAttribute() : nullptr;
        return simple ? simple->value<QString>().value_or(QStringLiteral("<empty>")) : QStringLiteral("<none>");
    }

    // A logged-in guest over TCP, subscribed to the document under wire id 1 and sent its tree.
    SyncTestClient& subscribedClient(const QByteArray& documentId)
    {
        clients.push_back(SyncTestClient::tcp(
            QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()))));
        // The vector holds pointers, so this reference stays valid when more clients are added. It
        // ends with clients.clear(), and so with restartServer().
        SyncTestClient& client = *clients.back();
        EXPECT_TRUE(client.logIn());
        Korrin::MessageDocumentSubscribe subscribe;
        subscribe.documentId = documentId;
        subscribe.documentWireId = 1;
        // The subscription is sent on 8, while the tree it brings and the later changes travel on
        // 2.
        client.send(8, (ClientBundle() << subscribe).bytes());
        // Once the first attribute is introduced, the server has accepted the subscription and
        // begun to send the tree.
        EXPECT_TRUE(client.waitForMessage(2, Korrin::MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE));
        return client;
    }

    // Returns 0 when the label was not introduced, which is why callers compare with 0.
    static uint32_t labelWireId(const SyncTestClient& client)
    {
        for (const SyncTestClient::Message& m : client.messages(2))
            if (m.type == Korrin::MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE && m.name == "label")
                return m.wireId;
        return 0;
    }

    // The client's own id of the root's label, as a client's introduction binds it on its document
    // connection (the scripted client does not introduce ids).
    static constexpr uint32_t kLabelReadId = 1000;
    // The index is the position in the server's connection list; in a test with two clients the
    // first to connect is 0.
    void bindLabelReadId(size_t connectionIndex, const Korrin::ServerDocument& document)
    {
        const auto client = std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(server->connections().at(connectionIndex));
        ASSERT_TRUE(client);
        // The wire id 1 is the one subscribedClient() asked for.
        const auto documentConnection = client->nodeSyncHandler()->findDocumentSyncHandler(1);
        ASSERT_TRUE(documentConnection);
        const auto label = document.rootNode()->childAttribute("label");
        // Ties the number that sendLabel() puts in its changes to the server's attribute. Call
        // this before sendLabel(), or the change names an id the server does not know for this
        // client.
        documentConnection->attributeIds().addItemByReadId(kLabelReadId, label->id(), label);
    }

    // One committed transaction that sets the label.
    static void sendLabel(SyncTestClient& client, const QString& label)
    {
        // Names the document that the messages after it belong to, so it has to come first in the
        // bundle. The begin and the end carry the same transaction id, 7.
        Korrin::MessageDocumentConnectionActive active;
        active.documentWireId = 1;
        Korrin::MessageAttributeSimpleChange change;
        change.wireId = kLabelReadId;
        change.value = textBytes(label);
        client.send(2, (ClientBundle() << active << Korrin::MessageTransactionBegin(7) << change
                                       << Korrin::MessageTransactionEnd(7, 1))
                           .bytes());
    }

    // Looks through everything received so far and compares serialized values, the form in which
    // sendLabel() sends them. As the change may still be on its way, call it from a wait.
    static bool receivedLabel(const SyncTestClient& client, const QString& label)
    {
        for (const SyncTestClient::Message& m : client.messages(2))
            if (m.type == Korrin::MESSAGE_ATTRIBUTE_SIMPLE_CHANGE && m.bytes == textBytes(label))
                return true;
        return false;
    }

    // Zero keeps the default of the settings.
    quint64 maxAssetSize = 0;
    // The root and the database are declared before the server and the clients, so they are
    // destroyed after them, and they outlive each server a test starts.
    QTemporaryDir m_root;
    std::optional<PgTestDatabase> m_pg;
    std::shared_ptr<KorrinServer> server;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
};

// Subscriptions and the server index, on both stores.
class ServerWiringIndexTest : public ServerWiringTest {};
// The clean-up at start belongs to the PostgreSQL store.
class ServerWiringPsqlTest : public ServerWiringTest {};

TEST_P(ServerWiringIndexTest, AChangeReachesTheOtherSubscriberAndTheNextServerLoadsIt)
{
    startServer();
    const std::shared_ptr<Korrin::ServerDocument> document = storeDocument(QStringLiteral("before"));
    const QByteArray id = document->id();
    SyncTestClient& writer = subscribedClient(id);
    SyncTestClient& reader = subscribedClient(id);
    ASSERT_NE(labelWireId(writer), 0u);
    // The writer subscribed first, so it is connection 0.
    bindLabelReadId(0, *document);

    sendLabel(writer, QStringLiteral("after"));
    ASSERT_TRUE(writer.waitForMessage(2, Korrin::MESSAGE_TRANSACTION_RESPONSE));
    // The value 0 means that the transaction was accepted; otherwise the text says why it was not.
    for (const SyncTestClient::Message& m : writer.messages(2)) {
        if (m.type == Korrin::MESSAGE_TRANSACTION_RESPONSE) {
            EXPECT_EQ(m.value, 0u) << m.text.toStdString();
        }
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return receivedLabel(reader, QStringLiteral("after")); }));

    // With the first server gone, the label can only come from the store.
    restartServer();
    EXPECT_EQ(storedLabel(id), QStringLiteral("after"));
}

// The connections and subscriptions of clients that have left leave nothing in the account managers' events,
// whose listeners would otherwise hold their memory until the next change of an account or a right.
TEST_P(ServerWiringIndexTest, ClientsThatLeaveLeaveNoListenerInTheAccountManagers)
{
    startServer();
    Korrin::UserManager& users = *server->userManager();
    Korrin::PermissionManager& permissions = *server->permissionManager();
    // One vector for all three events, so a single comparison tells whether everything is back at
    // the start.
    const auto counts = [&] {
        return std::vector<size_t>{users.userUpdated.listenerCount(), users.userDeleted.listenerCount(),
                                   permissions.permissionsChanged.listenerCount()};
    };
    // Taken after the start, so listeners the server adds for itself count as part of the
    // baseline.
    const std::vector<size_t> before = counts();
    const QByteArray id = storeDocument(QStringLiteral("kept"))->id();
    // The second round shows that the events can be joined again after everyone has left, and that
    // nothing adds up from round to round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i)
            subscribedClient(id);
        const std::vector<size_t> subscribed = counts();
        // One listener per user event serves every connection; each subscription adds its own on the rights.
        EXPECT_EQ(subscribed[0], before[0] + 1);
        EXPECT_EQ(subscribed[1], before[1] + 1);
        // Three subscriptions alone would add three; the bound of four also asks for at least one
        // listener beyond them.
        EXPECT_GE(subscribed[2], before[2] + 4);
        clients.clear();
        EXPECT_TRUE(TestSupport::waitFor([&] { return server->connections().empty(); }));
        // A wait of its own, because the listeners may go a little later than the entries in the
        // connection list.
        EXPECT_TRUE(TestSupport::waitFor([&] { return counts() == before; }));
    }
}

// The document handlers of clients that have left leave no entry in the document registry: an entry would keep
// the handler's memory until the registry next sends document information to every handler.
TEST_P(ServerWiringIndexTest, ClientsThatLeaveLeaveNoEntryInTheDocumentRegistry)
{
    startServer();
    Korrin::ServerDocuments& registry = *server->documents();
    // Handlers registered before the clients come are part of the baseline, so the checks below
    // look at differences.
    const size_t before = registry.handlerCount();
    const QByteArray id = storeDocument(QStringLiteral("kept"))->id();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i)
            subscribedClient(id);
        // Checked without a wait: subscribedClient() returns after the tree has begun to arrive,
        // and by then the handler is registered.
        EXPECT_EQ(registry.handlerCount(), before + 3);
        clients.clear();
        EXPECT_TRUE(TestSupport::waitFor([&] { return server->connections().empty(); }));
        // Also without a wait, so the entries must be gone by the time the connection list is
        // empty.
        EXPECT_EQ(registry.handlerCount(), before);
    }
    // A client that comes afterwards subscribes and is registered as before.
    SyncTestClient& late = subscribedClient(id);
    EXPECT_NE(labelWireId(late), 0u);
    EXPECT_EQ(registry.handlerCount(), before + 1);
}

// No client takes part: the change is made on the attribute itself and must be stored just like
// one that arrives in a transaction.
TEST_P(ServerWiringTest, AChangeOnTheServerIsLoadedByTheNextServer)
{
    startServer();
    const std::shared_ptr<Korrin::ServerDocument> document = storeDocument(QStringLiteral("before"));
    const QByteArray id = document->id();
    auto label = document->rootNode()->childAttribute("label");
    ASSERT_TRUE(label && label->asSimpleAttribute());
    // The restart follows at once, so the change must have reached the store by the time the old
    // server has stopped.
    label->asSimpleAttribute()->setSerializedValue(textBytes(QStringLiteral("after")), 0);

    restartServer();
    EXPECT_EQ(storedLabel(id), QStringLiteral("after"));
}

TEST_P(ServerWiringIndexTest, StopWithSubscribedClientsEndsEveryConnection)
{
    startServer();
    const QByteArray id = storeDocument(QStringLiteral("kept"))->id();
    SyncTestClient& first = subscribedClient(id);
    SyncTestClient& second = subscribedClient(id);
    ASSERT_EQ(server->connections().size(), 2u);

    server->stop();
    // No wait here: when stop() returns, the connections and the storage are already gone. The
    // clients learn of it over the network, so for them the test waits.
    EXPECT_TRUE(server->connections().empty());
    EXPECT_FALSE(server->storage());
    EXPECT_TRUE(first.waitForClosed());
    EXPECT_TRUE(second.waitForClosed());
    // This count is static and belongs to no single server, so it must be back at zero after the
    // stop.
    EXPECT_EQ(Korrin::ServerToClientConnection::totalConnectionCount(), 0);

    // Starting again on the same store shows that stopping with clients connected did not harm the
    // document.
    startServer();
    EXPECT_EQ(storedLabel(id), QStringLiteral("kept"));
}

TEST_P(ServerWiringIndexTest, TheDocumentConnectionsOfOneDocumentShareOneVideoRelay)
{
    startServer();
    const QByteArray id = storeDocument(QStringLiteral("video"))->id();
    subscribedClient(id);
    subscribedClient(id);
    // Collects the relay seen by each connection, so that the two can be compared as objects
    // below.
    std::vector<std::shared_ptr<Korrin::ServerDocumentVideoStreams>> relays;
    for (const auto& connection : server->connections()) {
        const auto client = std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(connection);
        ASSERT_TRUE(client);
        // Both clients subscribed under wire id 1, which is looked up for each connection
        // separately.
        const auto documentConnection = client->nodeSyncHandler()->findDocumentSyncHandler(1);
        ASSERT_TRUE(documentConnection && documentConnection->videoStreams());
        relays.push_back(documentConnection->videoStreams()->documentStreams());
    }
    ASSERT_EQ(relays.size(), 2u);
    ASSERT_TRUE(relays[0]);
    // Compares the pointers: one shared object is required, not two with equal content.
    EXPECT_EQ(relays[0], relays[1]);
    EXPECT_EQ(relays[0]->hostId(), id);
}

// The library's client over TCP keeps its document list in step with the server: a new state, a new
// size and the deletion (the state "archived") reach it through its document handler, and a client
// that lists afterwards no longer sees the document.
TEST_P(ServerWiringTest, TheRealClientSeesStateUpdatesAndTheDeletion)
{
    using TestSupport::ServerClient;
    startServer();
    const std::shared_ptr<Korrin::ServerDocument> document = storeDocument(QStringLiteral("listed"));
    const QByteArray id = document->id();
    // Returns null when the client cannot connect or the list does not arrive, so the caller has
    // to assert on the result. The list comes in while the client is pumped, hence the pumping
    // before the value is taken.
    const auto listOf = [](ServerClient& client) -> std::shared_ptr<Korrin::Documents> {
        if (client.waitForOutcome() != Korrin::Connected)
            return nullptr;
        auto list = client.connection()->requestListOfAllDocumentsFromServer();
        if (!client.pumpUntil([&] { return list.isReady(); }) || !list.hasValue())
            return nullptr;
        return list.value();
    };
    ServerClient client(*server, ServerClient::Transport::Tcp, QString());
    const std::shared_ptr<Korrin::Documents> documents = listOf(client);
    ASSERT_TRUE(documents);
    // The client updates this object in place, so the test keeps the one pointer and polls it for
    // each change.
    const std::shared_ptr<Korrin::DocumentInfo> info = documents->findDocumentInfoById(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->documentState(), Korrin::ActiveAutosave);

    document->changeDocumentState(Korrin::DisabledAutosave, Korrin::NoStateChangeFlags);
    EXPECT_TRUE(client.pumpUntil([&] { return info->documentState() == Korrin::DisabledAutosave; }))
        << info->documentState();
    document->setSize(123456);
    EXPECT_TRUE(client.pumpUntil([&] { return info->size() == 123456u; })) << info->size();

    // The client that already has the list sees a change of state, while the server no longer
    // finds the document at all.
    server->documents()->deleteDocument(document);
    EXPECT_TRUE(client.pumpUntil([&] { return info->documentState() == Korrin::Archived; }))
        << info->documentState();
    EXPECT_FALSE(server->documents()->findDocumentById(id));

    // A second client, as the first one still holds the entry it listed before the deletion.
    ServerClient later(*server, ServerClient::Transport::Tcp, QString());
    const std::shared_ptr<Korrin::Documents> laterDocuments = listOf(later);
    ASSERT_TRUE(laterDocuments);
    EXPECT_FALSE(laterDocuments->findDocumentInfoById(id));
}

// The document channel speaks the connection's protocol from the start and follows each later change.
TEST_P(ServerWiringTest, TheDocumentChannelFollowsTheConnectionsProtocolVersion)
{
    startServer();
    // Logged in but not subscribed: the document handler has to exist without a subscription.
    clients.push_back(SyncTestClient::tcp(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()))));
    ASSERT_TRUE(clients.back()->logIn());
    ASSERT_EQ(server->connections().size(), 1u);
    const auto connection = std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(server->connections().front());
    ASSERT_TRUE(connection && connection->documentHandler());
    EXPECT_EQ(connection->documentHandler()->protocolVersion(), connection->protocolVersion());
    // Rules out that the two versions are equal just because neither was set.
    EXPECT_NE(connection->protocolVersion(), 0u);
    // Two different versions, so at least one of the steps is a real change, whatever the login
    // had settled on.
    for (const Korrin::ProtocolVersion version : {Korrin::kProtocol_3_0_0, Korrin::kProtocol_3_2_0}) {
        connection->setProtocolVersion(version);
        EXPECT_EQ(connection->documentHandler()->protocolVersion(), version);
    }
}

TEST_P(ServerWiringTest, TheAssetSizeLimitOfTheSettingsReachesTheAssetStore)
{
    // Set before the start, because startServer() builds the settings from it.
    maxAssetSize = 4096;
    startServer();
    ASSERT_TRUE(server->assetStorage());
    EXPECT_EQ(server->assetStorage()->maxAssetSize(), 4096u);
}

TEST_P(ServerWiringPsqlTest, StartUpCleanUpRemovesAnUnreferencedNode)
{
    startServer();
    const QByteArray id = storeDocument(QStringLiteral("root"))->id();
    // The document goes through one stop and start before the stray row is added, so the row joins
    // data that a start has already accepted.
    restartServer();
    // The row names the real document but a host node that does not exist, so nothing in the tree
    // leads to it.
    ASSERT_TRUE(m_pg->exec(QStringLiteral("INSERT INTO qv_brevia.test_nodes (id, name, type, document_id, host_node_id) "
                                          "VALUES ('stray', 'stray', 'test_node', '%1', 'missing')")
                               .arg(QString::fromUtf8(id))));

    restartServer();
    EXPECT_EQ(m_pg->column(QStringLiteral("SELECT id FROM qv_brevia.test_nodes WHERE id = 'stray'")), QStringList());
    // The clean-up must spare the nodes that are in use: the document's root and its label are
    // still there.
    EXPECT_EQ(storedLabel(id), QStringLiteral("root"));
}

// Files a canvas in the index of one server and looks for it in the index of the next, which has
// to come from the store.
TEST_P(ServerWiringIndexTest, AFiledCanvasIsInTheServerIndexOfTheNextServer)
{
    startServer();
    ASSERT_TRUE(server->serverIndex());
    auto canvas = Korrin::ServerDocument::create(server->typeRegistry(), server->documentHost());
    canvas->setId(Korrin::generateUuid());
    canvas->setName(QStringLiteral("Filed"));
    canvas->setDocumentType("qv-brevia");
    canvas->setStored(true);
    // The canvas is added to the registry first, and then filed in the index.
    ASSERT_TRUE(server->documents()->addDocument(canvas, true));
    Korrin::ActingUser admin;
    admin.user.id = 1;
    ASSERT_TRUE(server->serverIndex()
                    ->createCanvasDocument(canvas, admin, QByteArray(),
                                           Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck))
                    .hasValue());

    restartServer();
    ASSERT_TRUE(server->serverIndex());
    EXPECT_TRUE(server->serverIndex()->findNodeForCanvas(canvas->id()));
    // Exactly one index document may exist: the second server has to take up the stored one
    // instead of creating another beside it.
    int indexDocuments = 0;
    for (const auto& document : server->documents()->documents())
        indexDocuments += document->documentType() == "server-index" ? 1 : 0;
    EXPECT_EQ(indexDocuments, 1);
}

// Used as the last part of the test names, so it has to differ for each store.
std::string storeName(const ::testing::TestParamInfo<Store>& info)
{
    return info.param == Store::Json ? "Json" : "Postgres";
}

// The suites may share the prefix because their own names differ. Tests of the base fixture are
// not run again for the derived ones, so each suite needs its own line, and the clean-up suite
// leaves out the JSON store.
INSTANTIATE_TEST_SUITE_P(Server, ServerWiringTest, ::testing::Values(Store::Json, Store::Postgres), storeName);
INSTANTIATE_TEST_SUITE_P(Server, ServerWiringIndexTest, ::testing::Values(Store::Json, Store::Postgres), storeName);
INSTANTIATE_TEST_SUITE_P(Server, ServerWiringPsqlTest, ::testing::Values(Store::Postgres), storeName);

} // namespace
