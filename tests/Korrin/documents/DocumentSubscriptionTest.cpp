#include "DocumentChannelFixture.h"
#include "core/DocumentState.h"

#include "protocol/MessageDocumentSubscribe.h"

using namespace Korrin;

namespace {

class DocumentSubscriptionTest : public DocumentChannelFixture
{
protected:
    static MessageDocumentSubscribe subscribe(const QByteArray& id, uint32_t wireId, const QString& password = {},
                                              DocumentPasswordType type = MainPassword)
    {
        MessageDocumentSubscribe message;
        message.documentId = id;
        message.documentWireId = wireId;
        message.password = password;
        message.passwordType = type;
        return message;
    }
};

TEST_F(DocumentSubscriptionTest, RefusalsInTheirOrder)
{
    const auto canvas = server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    server->addStoredDocument("trashed-1", "qv-brevia", "Trashed");
    const auto archived = server->addStoredDocument("pf-old", "personal-folder", "Old");
    archived->setDocumentState(Archived);
    const auto locked = server->addStoredDocument("pf-1", "personal-folder", "Locked");
    protect(*locked, "main-pw", "access-pw");
    const Korrin::User viewer = createUser(QStringLiteral("Viewer"), QStringLiteral("viewer@example.com"));
    grant(viewer, Permission::View);

    struct Case
    {
        const char* name;
        const Korrin::User* actor;
        MessageDocumentSubscribe message;
        int32_t result;
        QString text;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"no server index", &alice, subscribe("pf-1", 1, "main-pw"), 5, QStringLiteral("Server has null server index"),
         [this] { server->setHasServerIndex(false); }},
        {"no such document", &alice, subscribe("nothing", 1), 2, QStringLiteral("No document with id nothing"), {}},
        {"canvas in the trash, no permission", &alice, subscribe("trashed-1", 1), 4,
         QStringLiteral("Document Trashed has been archived"), {}},
        {"no permission", &alice, subscribe("canvas-1", 1), 6, QStringLiteral("Permission denied"), {}},
        {"archived, no permission", &alice, subscribe("canvas-1", 1), 6, QStringLiteral("Permission denied"),
         [canvas] { canvas->setDocumentState(Archived); }},
        {"archived, may view", &viewer, subscribe("canvas-1", 1), 4, QStringLiteral("Document Canvas has been archived"),
         [canvas] { canvas->setDocumentState(Archived); }},
        {"archived folder", &alice, subscribe("pf-old", 1), 4, QStringLiteral("Document Old has been archived"), {}},
        {"wrong password", &alice, subscribe("pf-1", 1, "guess"), 6,
         QStringLiteral("Invalid password for document pf-1"), {}},
        {"access password as main", &alice, subscribe("pf-1", 1, "access-pw", MainPassword), 6,
         QStringLiteral("Invalid password for document pf-1"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setHasServerIndex(true);
        canvas->setDocumentState(ActiveAutosave);
        if (c.before)
            c.before();
        connect(*c.actor);
        receive(c.message);
        const auto reply = subscribeResponse();
        EXPECT_EQ(reply.documentId, c.message.documentId);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.message, c.text);
        EXPECT_EQ(reply.connectionFlags, 0u);
        EXPECT_TRUE(nodeSync->calls().empty());
        EXPECT_EQ(connection->documentMap().size(), 0);
    }
}

TEST_F(DocumentSubscriptionTest, AViewerSubscribesViewOnlyAndReceivesTheDocumentFirst)
{
    server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    grant(alice, Permission::View);
    TestSupport::TraceCapture trace;
    receive(subscribe("canvas-1", 5));
    const auto reply = subscribeResponse();
    EXPECT_EQ(reply.result, 1);
    EXPECT_EQ(reply.message, QString());
    EXPECT_EQ(reply.connectionFlags, 1u);
    EXPECT_EQ(trace.count("Client 1 (127.0.0.1:1) is requesting document canvas-1 (qv-brevia), view only: true"), 1)
        << trace.text().toStdString();
    EXPECT_TRUE(connection->knownCanvases().contains("canvas-1"));
    EXPECT_EQ(nodeSync->calls(), std::vector<QByteArray>{"create 5 view-only"});
    EXPECT_EQ(nodeSync->subscriber(5)->calls(), std::vector<QByteArray>{"sendSubscribedDocument canvas-1 1"});
    EXPECT_EQ(connection->documentMap().findByWireId(5)->documentId, "canvas-1");
}

TEST_F(DocumentSubscriptionTest, PasswordsAndEditRights)
{
    const auto locked = server->addStoredDocument("pf-1", "personal-folder", "Locked");
    protect(*locked, "main-pw", "access-pw");
    server->addStoredDocument("pf-2", "personal-folder", "Open");
    grant(alice, Permission::Edit);
    server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    struct Case
    {
        MessageDocumentSubscribe message;
        bool withPermissionManager;
    };
    const Case cases[] = {
        {subscribe("pf-1", 1, "main-pw", MainPassword), true},
        {subscribe("pf-1", 1, "access-pw", AccessPassword), true},
        {subscribe("pf-2", 1, "", AccessPassword), true},
        {subscribe("pf-2", 1, "whatever", MainPassword), true},
        {subscribe("canvas-1", 1), true},
        {subscribe("canvas-1", 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.documentId.toStdString() + " " + c.message.password.toStdString());
        server->setPermissionManager(c.withPermissionManager ? permissions.get() : nullptr);
        connect(alice);
        receive(c.message);
        const auto reply = subscribeResponse();
        EXPECT_EQ(reply.result, 1) << reply.message.toStdString();
        EXPECT_EQ(reply.connectionFlags, 0u);
        EXPECT_EQ(nodeSync->calls(), std::vector<QByteArray>{"create 1"});
    }
}

TEST_F(DocumentSubscriptionTest, ARefusedPasswordStillRecordsTheCanvas)
{
    const auto canvas = server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    server->setPasswordProtectedCanvasesAllowed(true);
    protect(*canvas, "main-pw");
    grant(alice, Permission::Edit);
    receive(subscribe("canvas-1", 1, "wrong"));
    EXPECT_EQ(subscribeResponse().result, 6);
    EXPECT_TRUE(connection->knownCanvases().contains("canvas-1"));
}

TEST_F(DocumentSubscriptionTest, AWireIdOfAnotherDocumentIsRefused)
{
    const auto first = server->addStoredDocument("pf-1", "personal-folder", "First");
    server->addStoredDocument("pf-2", "personal-folder", "Second");
    connection->documentMap().setDocumentWireId(3, "pf-1", first);
    receive(subscribe("pf-2", 3));
    const auto reply = subscribeResponse();
    EXPECT_EQ(reply.result, 5);
    EXPECT_EQ(reply.message, QStringLiteral("Document wire id 3 already exists"));
    EXPECT_TRUE(nodeSync->calls().empty());
    EXPECT_EQ(connection->documentMap().findByWireId(3)->document, first);
}

TEST_F(DocumentSubscriptionTest, ADocumentRemovedDuringThePasswordCheckIsLost)
{
    auto folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    receive(subscribe("pf-1", 3));
    server->documents()->deleteDocument(folder);
    folder.reset();
    const auto reply = subscribeResponse();
    EXPECT_EQ(reply.result, 2);
    EXPECT_EQ(reply.message, QStringLiteral("Lost document with id pf-1"));
    EXPECT_TRUE(nodeSync->calls().empty());
}

TEST_F(DocumentSubscriptionTest, AClientGoneDuringThePasswordCheckGetsNoDocumentConnection)
{
    server->addStoredDocument("pf-1", "personal-folder", "Folder");
    const auto firstNodeSync = nodeSync;
    receive(subscribe("pf-1", 3));
    handler.reset();
    connect(alice);
    receive(subscribe("pf-1", 4));
    EXPECT_EQ(subscribeResponse().result, 1);
    EXPECT_TRUE(firstNodeSync->calls().empty());
}

TEST_F(DocumentSubscriptionTest, LinksAreReusedRefusedOrMissing)
{
    server->addStoredDocument("pf-1", "personal-folder", "Folder");
    receive(subscribe("pf-1", 3));
    EXPECT_EQ(subscribeResponse().result, 1);
    connection->clearSent();
    receive(subscribe("pf-1", 3));
    EXPECT_EQ(subscribeResponse().result, 1);
    EXPECT_EQ(nodeSync->calls(), (std::vector<QByteArray>{"create 3", "reuse 3"}));
    EXPECT_EQ(nodeSync->subscriber(3)->calls(),
              (std::vector<QByteArray>{"sendSubscribedDocument pf-1 1", "sendSubscribedDocument pf-1 1"}));

    // A refused link ends the request without an answer.
    nodeSync->setRefuseConnections(true);
    connection->clearSent();
    receive(subscribe("pf-1", 8));
    receive(subscribe("pf-1", 9)); // drives the pool past the first check
    EXPECT_TRUE(server->runUntil([this] { return nodeSync->calls().size() == 4; }));
    EXPECT_TRUE(connection->sent().empty());

    // Without a node-sync side the subscription fails.
    nodeSync.reset();
    receive(subscribe("pf-1", 10));
    const auto reply = subscribeResponse();
    EXPECT_EQ(reply.result, 5);
    EXPECT_EQ(reply.message, QStringLiteral("ServerDocumentHandler::processDocumentSubscribe # Sync handler is gone"));
}

TEST_F(DocumentSubscriptionTest, SubscribersOfAnUnloadedDocumentShareOneLoad)
{
    const auto folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    const auto root = folder->rootNode();
    folder->setRootNode(nullptr);
    const Korrin::User bob = createUser(QStringLiteral("Bob"), QStringLiteral("bob@example.com"));
    receive(subscribe("pf-1", 1));
    EXPECT_EQ(subscribeResponse().result, 1);
    const auto aliceConnection = std::move(connection);
    const auto aliceNodeSync = nodeSync;
    const auto aliceHandler = handler;
    handler.reset();
    connect(bob);
    receive(subscribe("pf-1", 1));
    EXPECT_EQ(subscribeResponse().result, 1);

    EXPECT_EQ(server->storage()->calls("loadDocumentFromStorage"), std::vector<QByteArray>{"loadDocumentFromStorage pf-1"});
    EXPECT_TRUE(aliceNodeSync->subscriber(1)->calls().empty());
    server->storage()->finishLoad(folder, root);
    EXPECT_EQ(aliceNodeSync->subscriber(1)->calls(), std::vector<QByteArray>{"sendSubscribedDocument pf-1 1"});
    EXPECT_EQ(nodeSync->subscriber(1)->calls(), std::vector<QByteArray>{"sendSubscribedDocument pf-1 1"});
}

} // namespace
