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
#include <ostream>
#include <vector>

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

// A node-sync message a client received: its type, the node's GUID and, for a move, the new host's GUID.
struct Change {
    uint32_t type = 0;
    QByteArray guid;
    QByteArray host;
    bool operator==(const Change&) const = default;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << "(" << change.type << ", " << change.guid.constData() << ", " << change.host.constData() << ")";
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
        for (const auto& m : client.messages(2))
            if (m.type == MESSAGE_NODE_INTRODUCE || m.type == MESSAGE_NODE_INTRODUCE_ROOT)
                guids[&client][m.wireId] = m.guid;
        client.clear();
        return client;
    }

    // What the client received on the node-sync stream: introductions, deletions and moves.
    std::vector<Change> nodeChanges(SyncTestClient& client)
    {
        std::map<uint32_t, QByteArray>& known = guids[&client];
        std::vector<Change> seen;
        for (const auto& m : client.messages(2)) {
            if (m.type == MESSAGE_NODE_INTRODUCE) {
                known[m.wireId] = m.guid;
                seen.push_back({m.type, m.guid, {}});
            } else if (m.type == MESSAGE_NODE_DELETE_BY_GUID) {
                seen.push_back({m.type, m.guid, {}});
            } else if (m.type == MESSAGE_NODE_HOST_CHANGE) {
                seen.push_back({m.type, known[m.wireId], known[m.hostWireId]});
            }
        }
        return seen;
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
    // Per client, the GUID of each node the server introduced to it, by wire id.
    std::map<const SyncTestClient*, std::map<uint32_t, QByteArray>> guids;
};

// The document's root holds "a", which holds "a1", and "b", which holds another "a". A client introduces a new
// node "a" below the root, or moves b's "a" there: outside a transaction the sender is told the node is gone
// or where it still is, in a commit the commit is refused; the other subscriber receives nothing and the
// store keeps both trees. Deleting the root's "a" first in the same commit frees the name for both clients
// (the other one is told of both deletions) and in the store.
TEST_F(SiblingName, ANewOrMovedNodeUnderAnExistingSiblingsNameIsRefusedUnlessTheSiblingIsDeletedFirst)
{
    using Seen = std::vector<Change>;
    struct Case {
        const char* name;
        bool move;
        bool inCommit;
        bool deleteFirst;
    };
    const Case cases[] = {
        {"new node outside a transaction", false, false, false},
        {"new node in a commit", false, true, false},
        {"new node in a commit that deletes the sibling first", false, true, true},
        {"moved node outside a transaction", true, false, false},
        {"moved node in a commit", true, true, false},
        {"moved node in a commit that deletes the sibling first", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clients.clear();
        guids.clear();
        if (server)
            server->stop();
        server.reset();
        root = std::make_unique<QTemporaryDir>();
        startServer();
        QByteArray rootGuid;
        QByteArray rootName;
        std::shared_ptr<ServerNode> a;
        std::shared_ptr<ServerNode> b;
        std::shared_ptr<ServerNode> ba;
        QByteArray a1Guid;
        const auto document = TestSupport::JsonStoreServer::storeDocument(
            *server, kType, QStringLiteral("named"), [&](ServerDocument& d, ServerNode& r) {
                rootGuid = r.guid;
                rootName = r.name;
                const auto make = [&](const QByteArray& name) {
                    auto n = std::make_shared<ServerNode>(&d);
                    n->type = "test_node";
                    n->guid = generateUuid();
                    n->name = name;
                    return n;
                };
                a = make("a");
                auto a1 = make("a1");
                a1Guid = a1->guid;
                a->addChildNode(a1, false);
                r.addChildNode(a, false);
                b = make("b");
                ba = make("a");
                b->addChildNode(ba, false);
                r.addChildNode(b, false);
            });
        const QByteArray id = document->id();
        Shape before;
        addShape(*document->rootNode(), before);
        SyncTestClient& sender = subscribed(id);
        SyncTestClient& watcher = subscribed(id);

        const QByteArray newGuid = generateUuid();
        const QByteArray& arriving = c.move ? ba->guid : newGuid;
        NodeSyncWire wire;
        wire.select(1);
        if (c.inCommit)
            wire.begin(5);
        wire.introduce(MESSAGE_NODE_INTRODUCE_ROOT, rootGuid, 1, 0, "test_node", rootName);
        if (c.move)
            wire.node(b->guid, 3, 1, "test_node", "b").node(ba->guid, 4, 3, "test_node", "a");
        if (c.deleteFirst)
            wire.remove(a->guid);
        if (c.move)
            wire.move(4, 1);
        else
            wire.node(newGuid, 2, 1, "test_node", "a");
        if (c.inCommit)
            wire.commit(5);
        sender.send(2, wire.bytes());
        settle(sender, 1);
        settle(watcher, 2);

        Seen answers;
        for (const auto& m : sender.messages(2))
            if (m.type == MESSAGE_TRANSACTION_RESPONSE) {
                EXPECT_EQ(answers.size(), 0u);
                EXPECT_EQ(m.value, uint32_t(c.deleteFirst ? MessageTransactionResponse::Success
                                                          : MessageTransactionResponse::Refused))
                    << m.text.toStdString();
                if (!c.deleteFirst) {
                    EXPECT_EQ(m.code, int32_t(MessageTransactionResponse::Duplicate));
                    EXPECT_EQ(m.text, QStringLiteral("A node with this name already exists"));
                }
                answers.push_back({m.type, {}, {}});
            }
        for (const auto& change : nodeChanges(sender))
            if (change.guid == arriving && change.type != MESSAGE_NODE_INTRODUCE)
                answers.push_back(change);
        const Seen seen = nodeChanges(watcher);
        Shape after = before;
        if (!c.deleteFirst) {
            if (c.inCommit)
                EXPECT_EQ(answers, (Seen{{MESSAGE_TRANSACTION_RESPONSE, {}, {}}}));
            else if (c.move)
                EXPECT_EQ(answers, (Seen{{MESSAGE_NODE_HOST_CHANGE, ba->guid, b->guid}}));
            else
                EXPECT_EQ(answers, (Seen{{MESSAGE_NODE_DELETE_BY_GUID, newGuid, {}}}));
            EXPECT_EQ(seen, Seen{});
            EXPECT_EQ(document->rootNode()->childNode("a"), a);
            EXPECT_EQ(b->childNode("a"), ba);
            EXPECT_EQ(storedShape(id), before);
            continue;
        }
        // The sender of the move is told where its node now is.
        Seen told{{MESSAGE_TRANSACTION_RESPONSE, {}, {}}};
        if (c.move)
            told.push_back({MESSAGE_NODE_HOST_CHANGE, ba->guid, rootGuid});
        EXPECT_EQ(answers, told);
        Seen expected{{MESSAGE_NODE_DELETE_BY_GUID, a1Guid, {}}, {MESSAGE_NODE_DELETE_BY_GUID, a->guid, {}}};
        expected.push_back({c.move ? uint32_t(MESSAGE_NODE_HOST_CHANGE) : uint32_t(MESSAGE_NODE_INTRODUCE), arriving,
                            c.move ? rootGuid : QByteArray()});
        EXPECT_EQ(seen, expected);
        after.erase(a->guid);
        after.erase(a1Guid);
        after[arriving] = {"a", rootName};
        EXPECT_EQ(storedShape(id), after);
    }
}

} // namespace
