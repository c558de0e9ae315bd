/*
 * Provides the common set-up for tests of a client's document channel: accounts, permissions and a
 * small index tree, a server that uses them, and a connected user, Alice. Tests send messages with
 * receive(), which packs them into one bundle for the document handler, and read the answers that
 * the recording connection has kept. Some answers are sent later, so the response helpers run the
 * server until one has arrived. The objects refer to each other by reference or raw pointer, which
 * fixes the order in which they are built and released.
 */
#pragma once

#include "support/RecordingDocumentStorage.h"
#include "support/RecordingDocumentSubscriber.h"
#include "support/TraceCapture.h"
#include "support/documents/ChannelTestServer.h"
#include "support/documents/RecordingChannelConnection.h"

#include "support/accounts/AccountTestSupport.h"
#include "DocumentFixture.h"

#include "accounts/AuditLog.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHandler.h"
#include "documents/ServerDocuments.h"
#include "protocol/MessageDocumentChangeResponse.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageDocumentNewResponse.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageWriter.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

// One client's document channel on a server with a real documents registry, a real permission
// manager and user manager over a SQLite account database, and a server index of test nodes:
// root -> "home" folder -> canvas "canvas-1", and root -> "trash.1000" -> canvas "trashed-1".
class DocumentChannelFixture : public ::testing::Test
{
protected:
    // Builds from the bottom up: database, users, index tree, audit log and permissions, then the
    // server that is given them, and finally the user and the connection. A derived fixture has to
    // call this before it uses the server.
    void SetUp() override
    {
        // The setting is static and not tied to this fixture. A low value keeps password hashing
        // cheap in tests, and TearDown sets it to 12 for whatever runs next in the process.
        Korrin::ServerDocumentPassword::setHashComplexity(4);
        db = std::make_unique<AccountTests::AccountDatabase>(AccountTests::Backend::Sqlite);
        users = std::make_unique<Korrin::UserManager>(host, db->connection().get());
        root = std::make_shared<AccountTests::TestNode>("root", "server_index_folder", "root");
        const auto home = root->addChild("home", "server_index_folder", "Home");
        canvasNode = home->addChild("c1", "canvas_document", "Canvas");
        canvasNode->setStringAttribute("canvas-id", QStringLiteral("canvas-1"));
        const auto trash = root->addChild("trash.1000", "server_index_folder", "Trash");
        trashedNode = trash->addChild("c2", "canvas_document", "Trashed");
        trashedNode->setStringAttribute("canvas-id", QStringLiteral("trashed-1"));
        host.setRoot(root);
        audit = std::make_unique<Korrin::AuditLog>(db->connection());
        host.setAuditLog(audit.get());
        permissions = std::make_unique<Korrin::PermissionManager>(host, *users, db->connection().get());
        // Waits for the initial load, so that tests do not ask for permissions before they have
        // been read from the database.
        permissions->waitForLoad();

        QDir::addSearchPath(QStringLiteral("quadrelle"), QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets"));
        server = TestSupport::ChannelTestServer::create(QStringLiteral("quadrelle:server"));
        server->setPermissionManager(permissions.get());
        server->setAuditLog(audit.get());
        // The lambda captures this fixture and reads host, so the server must not look up a canvas
        // after the fixture is gone.
        server->setCanvasLookup([this](const QByteArray& id) { return host.findIndexNodeForCanvas(id); });

        alice = createUser(QStringLiteral("Alice"), QStringLiteral("alice@example.com"));
        connect(alice);
    }

    // Releases users before what they use: the handler before its connection, the server before
    // the managers it points to, and the database last. The host's raw pointer to the audit log is
    // cleared before the log is destroyed.
    void TearDown() override
    {
        handler.reset();
        nodeSync.reset();
        connection.reset();
        server.reset();
        permissions.reset();
        host.setAuditLog(nullptr);
        audit.reset();
        users.reset();
        db.reset();
        Korrin::ServerDocumentPassword::setHashComplexity(12);
    }

    Korrin::User createUser(const QString& name, const QString& email)
    {
        return users->createUser(AccountTests::userFields(name, email)).get();
    }

    // A new client connection of the user, with its node-sync side and document handler.
    void connect(const Korrin::User& user)
    {
        // The handler was created with a reference to the current connection, which the next
        // statement replaces and destroys, so it is let go first.
        handler.reset();
        // The id is raised before use, so the first connection gets 1 and the next one 2. The
        // node-sync side below takes the same number and has to be made after this line.
        connection = std::make_unique<TestSupport::RecordingChannelConnection>(++lastConnectionId, user);
        connection->setServer(server);
        nodeSync = std::make_shared<TestSupport::RecordingChannelNodeSync>(lastConnectionId);
        handler = Korrin::ServerDocumentHandler::create(*connection, nodeSync);
        server->addHandler(handler);
    }

    // The bundle of the messages, as the client writes them.
    template <typename... Messages>
    static QByteArray bundle(const Messages&... messages)
    {
        // The fold expression writes the messages in argument order, so a test controls the order
        // in which the handler reads them.
        Brisko::BundleCore core;
        Korrin::MessageWriter writer(core, nullptr, 30200);
        (messages.write(writer), ...);
        return core.bytes();
    }
    template <typename... Messages>
    void receive(const Messages&... messages)
    {
        // All the messages go to the handler in a single call, as one bundle. Use separate calls
        // to deliver them one after another.
        handler->receiveData(8, bundle(messages...));
    }

    // The 412 of the request, once it has been sent.
    Korrin::MessageDocumentChangeResponse changeResponse()
    {
        // The wait ends at once if a response has been recorded already, so a second call on the
        // same connection does not wait for a second response.
        EXPECT_TRUE(server->runUntil([this] { return !changeResponses().empty(); }));
        return connection->only<Korrin::MessageDocumentChangeResponse>(Korrin::MESSAGE_DOCUMENT_CHANGE_RESPONSE);
    }
    // Gives what has been sent so far without running the server, which also makes it usable as
    // the condition of a wait.
    std::vector<Korrin::MessageDocumentChangeResponse> changeResponses() const
    {
        return connection->sentOf<Korrin::MessageDocumentChangeResponse>(Korrin::MESSAGE_DOCUMENT_CHANGE_RESPONSE);
    }
    Korrin::MessageDocumentSubscribeResponse subscribeResponse()
    {
        EXPECT_TRUE(server->runUntil([this] {
            return !connection->sentOf<Korrin::MessageDocumentSubscribeResponse>(
                                   Korrin::MESSAGE_DOCUMENT_SUBSCRIBE_RESPONSE)
                        .empty();
        }));
        return connection->only<Korrin::MessageDocumentSubscribeResponse>(Korrin::MESSAGE_DOCUMENT_SUBSCRIBE_RESPONSE);
    }
    // Does not wait either; a test that expects a list sent later has to run the server first.
    std::vector<Korrin::MessageDocumentInfoList> infoLists() const
    {
        return connection->sentOf<Korrin::MessageDocumentInfoList>(Korrin::MESSAGE_DOCUMENT_INFO_LIST);
    }

    // A document with a main password and, when access is given, an access password.
    static void protect(Korrin::ServerDocument& document, const QString& main, const QString& access = {})
    {
        // Without an access password the document's existing one is left as it is, not cleared.
        document.passwords().main.setPassword(main);
        if (!access.isEmpty())
            document.passwords().access.setPassword(access);
    }
    // Sets the override on the node of "canvas-1" only; the trashed canvas is not affected.
    void grant(const Korrin::User& user, Korrin::Permission level)
    {
        permissions->setUserPermissionOverride(user.id, canvasNode, level);
    }

    // Members are destroyed in reverse order of declaration, so the handler would go first and the
    // host last, in line with TearDown. Keep a new member below those it refers to.
    AccountTests::TestAccountHost host;
    std::unique_ptr<AccountTests::AccountDatabase> db;
    std::unique_ptr<Korrin::UserManager> users;
    std::unique_ptr<Korrin::AuditLog> audit;
    std::unique_ptr<Korrin::PermissionManager> permissions;
    std::shared_ptr<AccountTests::TestNode> root;
    std::shared_ptr<AccountTests::TestNode> canvasNode;
    std::shared_ptr<AccountTests::TestNode> trashedNode;
    std::shared_ptr<TestSupport::ChannelTestServer> server;
    Korrin::User alice;
    uint32_t lastConnectionId = 0;
    std::unique_ptr<TestSupport::RecordingChannelConnection> connection;
    std::shared_ptr<TestSupport::RecordingChannelNodeSync> nodeSync;
    std::shared_ptr<Korrin::ServerDocumentHandler> handler;
};
