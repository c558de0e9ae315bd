// A client's new node under the name of an existing sibling, on a real server on the JSON store with two
// scripted clients over TCP: what the sender is answered, what the other subscriber receives, and what the
// store holds for the next server.
#include "NodeActionFixture.h"

#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/sync/SyncTestClient.h"

#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageTransactionResponse.h"
#include "server/KorrinServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Korrin;
using TestSupport::SyncTestClient;

namespace {

constexpr const char* kType = "001_node_test_tables";

// (name, parent name) of every node below the root, keyed by GUID.
using Shape = std::map<QByteArray, std::pair<QByteArray, QByteArray>>;

void addShape(const ServerNode& host, Shape& shape)
{
    for (const auto& [name, child] : host.children()) {
        shape[child->guid] = {child->name, host.name};
        addShape(*child, shape);
    }
}

class SiblingName : public ::testing::Test
{
protected:
    void startServer()
    {
        server = TestSupport::JsonStoreServer::create(root->path());
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->storage());
    }

    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
    }

    SyncTestClient& subscribed(const QByteArray& documentId)
    {
        clients.push_back(SyncTestClient::tcp(
            QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()))));
        SyncTestClient& client = *clients.back();
        EXPECT_TRUE(client.logIn());
        MessageDocumentSubscribe subscribe;
        subscribe.documentId = documentId;
        subscribe.documentWireId = 1;
        NodeSyncWire wire;
        wire.add(subscribe);
        client.send(8, wire.bytes());
        EXPECT_TRUE(client.waitForMessage(2, MESSAGE_DOCUMENT_END));
        client.clear();
        return client;
    }

    // Waits until a flush behind everything sent before is answered.
    static void settle(SyncTestClient& client, int32_t flushId)
    {
        NodeSyncWire wire;
        wire.add(MessageFlush(flushId));
        client.send(10, wire.bytes());
        ASSERT_TRUE(TestSupport::waitFor([&] {
            for (const auto& m : client.messages(10))
                if (m.value == static_cast<uint32_t>(flushId))
                    return true;
            return false;
        }));
    }

    // The tree of the document as the next server loads it from the store.
    Shape storedShape(const QByteArray& documentId)
    {
        clients.clear();
        server->stop();
        server.reset();
        startServer();
        const std::shared_ptr<ServerDocument> document = server->documents()->findDocumentById(documentId);
        if (!document)
            return {};
        if (!document->rootNode())
            document->loadFromStorage(server->storage());
        EXPECT_TRUE(TestSupport::waitFor([&] { return document->rootNode() && !document->isLoading(); }));
        Shape shape;
        if (document->rootNode())
            addShape(*document->rootNode(), shape);
        return shape;
    }

    std::unique_ptr<QTemporaryDir> root;
    std::shared_ptr<KorrinServer> server;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
};

// The document's root holds "a", which holds "a1". A client introduces a new node "a" below the root: outside
// a transaction the sender is told the node is gone, in a commit the commit is refused; the other subscriber
// receives nothing and the store keeps "a" and "a1". Deleting "a" first in the same commit replaces it for
// both clients (the other one is told of both deletions) and in the store.
TEST_F(SiblingName, ANewNodeUnderAnExistingSiblingsNameIsRefusedUnlessTheSiblingIsDeletedFirst)
{
    struct Case {
        const char* name;
        bool inCommit;
        bool deleteFirst;
    };
    const Case cases[] = {
        {"outside a transaction", false, false},
        {"in a commit", true, false},
        {"in a commit that deletes the sibling first", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clients.clear();
        if (server)
            server->stop();
        server.reset();
        root = std::make_unique<QTemporaryDir>();
        startServer();
        QByteArray rootGuid;
        QByteArray rootName;
        std::shared_ptr<ServerNode> a;
        QByteArray a1Guid;
        const auto document = TestSupport::JsonStoreServer::storeDocument(
            *server, kType, QStringLiteral("named"), [&](ServerDocument& d, ServerNode& r) {
                rootGuid = r.guid;
                rootName = r.name;
                a = std::make_shared<ServerNode>(&d);
                a->type = "test_node";
                a->guid = generateUuid();
                a->name = "a";
                auto a1 = std::make_shared<ServerNode>(&d);
                a1->type = "test_node";
                a1->guid = generateUuid();
                a1->name = "a1";
                a1Guid = a1->guid;
                a->addChildNode(a1, false);
                r.addChildNode(a, false);
            });
        const QByteArray id = document->id();
        Shape before;
        addShape(*document->rootNode(), before);
        SyncTestClient& sender = subscribed(id);
        SyncTestClient& watcher = subscribed(id);

        const QByteArray newGuid = generateUuid();
        NodeSyncWire wire;
        wire.select(1);
        if (c.inCommit)
            wire.begin(5);
        wire.introduce(MESSAGE_NODE_INTRODUCE_ROOT, rootGuid, 1, 0, "test_node", rootName);
        if (c.deleteFirst)
            wire.remove(a->guid);
        wire.node(newGuid, 2, 1, "test_node", "a");
        if (c.inCommit)
            wire.commit(5);
        sender.send(2, wire.bytes());
        settle(sender, 1);
        settle(watcher, 2);

        std::vector<SyncTestClient::Message> answers;
        for (const auto& m : sender.messages(2))
            if (m.type == MESSAGE_TRANSACTION_RESPONSE || (m.type == MESSAGE_NODE_DELETE_BY_GUID && m.guid == newGuid))
                answers.push_back(m);
        std::vector<std::pair<uint32_t, QByteArray>> seen;
        for (const auto& m : watcher.messages(2))
            if (m.type == MESSAGE_NODE_INTRODUCE || m.type == MESSAGE_NODE_DELETE_BY_GUID)
                seen.emplace_back(m.type, m.guid);
        ASSERT_EQ(answers.size(), 1u);
        if (!c.deleteFirst) {
            if (c.inCommit) {
                EXPECT_EQ(answers[0].type, uint32_t(MESSAGE_TRANSACTION_RESPONSE));
                EXPECT_EQ(answers[0].value, uint32_t(MessageTransactionResponse::Refused));
                EXPECT_EQ(answers[0].code, int32_t(MessageTransactionResponse::Duplicate));
                EXPECT_EQ(answers[0].text, QStringLiteral("A node with this name already exists"));
            } else {
                EXPECT_EQ(answers[0].type, uint32_t(MESSAGE_NODE_DELETE_BY_GUID));
                EXPECT_EQ(answers[0].guid, newGuid);
            }
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(document->rootNode()->childNode("a"), a);
            EXPECT_EQ(storedShape(id), before);
            continue;
        }
        EXPECT_EQ(answers[0].value, uint32_t(MessageTransactionResponse::Success)) << answers[0].text.toStdString();
        EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, QByteArray>>{{MESSAGE_NODE_DELETE_BY_GUID, a1Guid},
                                                                      {MESSAGE_NODE_DELETE_BY_GUID, a->guid},
                                                                      {MESSAGE_NODE_INTRODUCE, newGuid}}));
        EXPECT_EQ(storedShape(id), (Shape{{newGuid, {"a", rootName}}}));
    }
}

} // namespace
