// A whole server application on the JSON store and on the PostgreSQL test cluster: init and start from
// a configuration file, a client over TCP commits a change, stop, and a second server object in the
// same process starts on the stored data without registering the data model again.
#include "ServerAppFixture.h"

#include "support/ValueBytes.h"
#include "support/WaitFor.h"
#include "support/protocol/ClientBundle.h"
#include "support/sync/SyncTestClient.h"
#include "support/TraceCapture.h"

#include "server-app/BreviaServer.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageType.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using ServerAppTest::Store;
using TestSupport::SyncTestClient;

namespace {

// Follows one label from a client's transaction into the store and out again through a second
// server object, once for each store. Both servers are built from the same configuration file, so
// they share the stored data and the lock, and the first must be destroyed before the second can
// be initialised. The registration of the data model is replaced by a counter that lives as long
// as the process, which shows whether the second server registers again.
constexpr const char* kNodeTestType = "001_node_test_tables";
// The client's change names the label by this number, and the server finds the attribute under it,
// so both sides of commitLabel must use the same one.
constexpr uint32_t kLabelReadId = 1000;

// Never reset, so tests compare it with an earlier reading instead of expecting a fixed number.
std::atomic<int>& registrations()
{
    static std::atomic<int> count{0};
    return count;
}

class BreviaServerStartStopTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Postgres) {
            REQUIRE_POSTGRES();
            // The database is made only for the PostgreSQL runs. Otherwise the optional stays
            // empty and the settings get a null pointer.
            m_pg.emplace();
        }
        m_config = m_root.filePath(QStringLiteral("server.ini"));
        ASSERT_TRUE(ServerAppTest::serverSettings(GetParam(), m_root.path(), m_pg ? &*m_pg : nullptr).save(m_config));
    }

    std::unique_ptr<BreviaServer::BreviaServer> makeServer()
    {
        auto server = std::make_unique<BreviaServer::BreviaServer>(QFileInfo(m_config));
        BreviaServer::CoreComponents components = ServerAppTest::testComponents();
        // Only counts the call and registers nothing. It has to be in place before init, after
        // which the tests read the count.
        components.registerOperators = [](float, const QList<Ferrow::ColorPMA>&, const QList<Ferrow::ColorPMA>&) {
            ++registrations();
        };
        server->setComponents(components);
        return server;
    }

    // A committed change of the root's "label" from a logged-in client over TCP.
    static void commitLabel(Korrin::KorrinServer& server, Korrin::ServerDocument& document, const QString& label)
    {
        auto client = SyncTestClient::tcp(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server.tcpServer().serverPort())));
        ASSERT_TRUE(client->logIn());
        Korrin::MessageDocumentSubscribe subscribe;
        subscribe.documentId = document.id();
        // The subscription chooses wire id 1 for the document; the lookup of the handler and the
        // active message below rely on the same number.
        subscribe.documentWireId = 1;
        client->send(8, (TestSupport::ClientBundle() << subscribe).bytes());
        // The introduction of an attribute shows that the server has handled the subscription, so
        // the handler looked up below exists by then.
        ASSERT_TRUE(client->waitForMessage(2, Korrin::MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE));
        // With exactly one connection, the front one must be this client's.
        ASSERT_EQ(server.connections().size(), 1u);
        const auto connection = std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(server.connections().front());
        ASSERT_TRUE(connection);
        const auto documentConnection = connection->nodeSyncHandler()->findDocumentSyncHandler(1);
        ASSERT_TRUE(documentConnection);
        const auto attribute = document.rootNode()->childAttribute("label");
        // Enters the label under its read id directly in the server's table, so the client need
        // not work out an id from the messages it received.
        documentConnection->attributeIds().addItemByReadId(kLabelReadId, attribute->id(), attribute);

        Korrin::MessageDocumentConnectionActive active;
        active.documentWireId = 1;
        Korrin::MessageAttributeSimpleChange change;
        change.wireId = kLabelReadId;
        change.value = TestSupport::textBytes(label);
        // The order counts: the active message selects the document, and the change stands between
        // a begin and an end that carry the same transaction number, 7.
        client->send(2, (TestSupport::ClientBundle() << active << Korrin::MessageTransactionBegin(7) << change
                                                     << Korrin::MessageTransactionEnd(7, 1))
                            .bytes());
        ASSERT_TRUE(client->waitForMessage(2, Korrin::MESSAGE_TRANSACTION_RESPONSE));
        // A response alone does not prove a commit; it must carry 0. Failed assertions in this
        // function only leave the function, and the caller then notices the missing change when it
        // reads the label back.
        for (const SyncTestClient::Message& m : client->messages(2)) {
            if (m.type == Korrin::MESSAGE_TRANSACTION_RESPONSE) {
                EXPECT_EQ(m.value, 0u) << m.text.toStdString();
            }
        }
    }

    // Loads the document if needed and returns its label. A step that fails gives a marker in
    // angle brackets instead, so the caller's comparison shows how far the reading got.
    static QString storedLabel(Korrin::KorrinServer& server, const QByteArray& id)
    {
        const std::shared_ptr<Korrin::ServerDocument> document = server.documents()->findDocumentById(id);
        if (!document)
            return QStringLiteral("<not listed>");
        if (!document->rootNode())
            document->loadFromStorage(server.storage());
        // Both conditions are needed, as a root node may be there while the rest is still loading.
        if (!TestSupport::waitFor([&] { return document->rootNode() && !document->isLoading(); }))
            return QStringLiteral("<not loaded>");
        const auto label = document->rootNode()->childAttribute("label");
        Korrin::ServerAttributeSimple* simple = label ? label->asSimpleAttribute() : nullptr;
        return simple ? simple->value<QString>().value_or(QStringLiteral("<empty>")) : QStringLiteral("<none>");
    }

    QTemporaryDir m_root;
    std::optional<PgTestDatabase> m_pg;
    QString m_config;
};

TEST_P(BreviaServerStartStopTest, ACommittedChangeIsStoredAndASecondServerOfTheProcessStartsOnIt)
{
    QByteArray id;
    int registered = 0;
    {
        TestSupport::TraceCapture log;
        auto server = makeServer();
        ASSERT_TRUE(server->isLocked());
        ASSERT_TRUE(server->init()) << log.text().toStdString();
        registered = registrations();
        // Can be 0 if a server with other components has already registered the model in this
        // process.
        EXPECT_LE(registered, 1);
        ASSERT_TRUE(server->start()) << log.text().toStdString();
        ASSERT_TRUE(server->server() && server->server()->isStarted());
        EXPECT_EQ(server->server()->serverVersion().str(), QStringLiteral("26.09.5"));
        // The document starts with "before", so an "after" read from the second server can only
        // come from the client's commit.
        const auto document = TestSupport::JsonStoreServer::storeDocument(
            *server->server(), kNodeTestType, QStringLiteral("core"),
            [](Korrin::ServerDocument&, Korrin::ServerNode& root) {
                root.setAttributeValue<QString>("label", QStringLiteral("before"));
            });
        // Kept outside the block because the document does not outlive the first server's part of
        // the test.
        id = document->id();
        commitLabel(*server->server(), *document, QStringLiteral("after"));
        server->stop();
        EXPECT_FALSE(server->server());

        // The start steps of a server without REST API and reverse proxy, in order.
        std::vector<QByteArray> steps;
        // Cuts each start line down to its text: from "[STARTUP 0.1s] start complete" the index of
        // "s] " plus 3 leaves "start complete". The times vary, the texts and their order must
        // not.
        for (const QByteArray& line : log.lines())
            if (line.contains("[STARTUP "))
                steps.push_back(line.mid(line.indexOf("s] ") + 3));
        const std::vector<QByteArray> expected{"BreviaServerCore::start entered",
                                               "KorrinServer::create returned (schema migrations checked)",
                                               "KorrinServer::start returned (DB connected, schemas verified)",
                                               "start complete (no reverse proxy configured)"};
        EXPECT_EQ(steps, expected) << log.text().toStdString();
        EXPECT_EQ(log.count("Shutting down QV Brevia server"), 1);
    }
    auto second = makeServer();
    ASSERT_TRUE(second->isLocked()); // the first released the lock when it went
    ASSERT_TRUE(second->init());
    // The same count as after the first init, so the second server did not register again.
    EXPECT_EQ(registrations(), registered);
    ASSERT_TRUE(second->start());
    EXPECT_EQ(storedLabel(*second->server(), id), QStringLiteral("after"));
    second->stop();
}

TEST_P(BreviaServerStartStopTest, ASecondServerOnTheSameConfigurationIsRefusedWhileTheFirstRuns)
{
    auto first = makeServer();
    // The first server is initialised but not started: holding the object is enough to have the
    // second refused, first at construction and then in init.
    ASSERT_TRUE(first->init());
    auto second = makeServer();
    EXPECT_FALSE(second->isLocked());
    TestSupport::TraceCapture log;
    EXPECT_FALSE(second->init());
    EXPECT_EQ(log.count("QV Brevia quadrelle server is already running"), 1) << log.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, BreviaServerStartStopTest, ::testing::Values(Store::Json, Store::Postgres),
                         [](const auto& info) { return std::string(ServerAppTest::storeName(info.param)); });

} // namespace
