// Changes that the stores could not keep, sent by scripted clients to a real server on the JSON store and
// on PostgreSQL: a move to no parent, a value or vector of another type than its attribute's declared one
// (also one whose first bytes read as that type), a node introduced as its own host or under a host the
// server does not hold, and commits whose actions fail only on the tree or the read ids the earlier ones
// leave. The server refuses each, the other subscriber hears nothing of it, and the next server on the same
// store loads the document as it was. A commit that takes a node from its parent and then adds it to
// another is the library's move, and is made.
#include "support/PgTestDatabase.h"
#include "support/ValueBytes.h"
#include "support/WaitFor.h"
#include "support/documents/NodeTreeText.h"
#include "support/protocol/ClientBundle.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"
#include "support/sync/NodeSyncWire.h"
#include "support/sync/SyncTestClient.h"

#include "core/DocumentState.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageTransactionResponse.h"
#include "server/KorrinServer.h"
#include "sync/ServerTransaction.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace Korrin;
using TestSupport::SyncTestClient;

namespace {

enum class Store { Json, Postgres };

using Response = MessageTransactionResponse;

// A document of the node test types: "root" (label "before") holding "a" (label "kept"), which holds the
// child type's node "b".
class RefusedChange : public ::testing::TestWithParam<Store>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Postgres) {
            REQUIRE_POSTGRES();
            m_pg.emplace();
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        auto document = ServerDocument::create(server->typeRegistry(), server->documentHost());
        documentId = generateUuid();
        document->setId(documentId);
        document->setName(QStringLiteral("refusing"));
        document->setDocumentType("001_node_test_tables");
        document->setDocumentState(ActiveAutosave);
        const auto node = [&](const QByteArray& name, const QByteArray& type = "test_node") {
            auto n = std::make_shared<ServerNode>(document.get());
            n->type = type;
            n->guid = "guid-" + name;
            n->name = name;
            return n;
        };
        auto root = node("root");
        root->setAttributeValue<QString>("label", QStringLiteral("before"));
        auto a = node("a");
        a->setAttributeValue<QString>("label", QStringLiteral("kept"));
        a->addChildNode(node("b", "test_child_node"), false);
        root->addChildNode(a, false);
        document->setRootNode(root);
        document->setStored(true);
        ASSERT_TRUE(server->documents()->addDocument(document, true));
        ASSERT_NO_FATAL_FAILURE(subscribeBoth());
    }

    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
        server.reset();
    }

    Settings settings() const
    {
        if (GetParam() == Store::Json)
            return TestSupport::JsonStoreServer::settings(m_root.path());
        return TestSupport::PostgresStoreServer::nodeTestSettings(m_root.path(), m_pg->settings());
    }

    void startServer()
    {
        const Settings s = settings();
        server = TestSupport::JsonStoreServer::create(s, GetParam() == Store::Json
                                                              ? TestSupport::JsonStoreServer::migrations(s)
                                                              : TestSupport::PostgresStoreServer::nodeTestMigrations(s));
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->storage());
    }

    void restartServer()
    {
        clients.clear();
        server->stop();
        server.reset();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }

    // A client logged in and sent the whole document; null (with a failure) when that did not happen.
    std::unique_ptr<SyncTestClient> subscriber()
    {
        const QUrl url(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()));
        auto client = SyncTestClient::tcp(url);
        EXPECT_TRUE(client->logIn());
        MessageDocumentSubscribe subscribe;
        subscribe.documentId = documentId;
        subscribe.documentWireId = 1;
        client->send(8, (TestSupport::ClientBundle() << subscribe).bytes());
        if (!client->waitForMessage(2, MESSAGE_DOCUMENT_END)) {
            ADD_FAILURE() << "the document did not arrive";
            return nullptr;
        }
        return client;
    }

    // The writer and the reader, both sent the whole document; the writer binds its read ids 1 (root),
    // 2 (a) and 3 (b), and those that bindMore adds, to what it was sent, as a client does when it takes the
    // tree in.
    void subscribeBoth()
    {
        for (int i = 0; i < 2; ++i) {
            clients.push_back(subscriber());
            ASSERT_TRUE(clients.back());
        }
        NodeSyncWire known;
        known.select(1)
            .introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "test_node", "root")
            .node("guid-a", 2, 1, "test_node", "a")
            .node("guid-b", 3, 2, "test_child_node", "b");
        if (bindMore)
            bindMore(known);
        writer().send(2, known.bytes());
        ASSERT_NO_FATAL_FAILURE(settle(writer()));
        for (const auto& client : clients)
            client->clear();
    }

    // The tree of node names that the introductions a client was sent make: "root(a(b) c)".
    static QByteArray sentTree(const std::vector<SyncTestClient::Message>& messages)
    {
        std::map<uint32_t, std::map<QByteArray, uint32_t>> children;
        std::map<uint32_t, QByteArray> names;
        uint32_t root = 0;
        for (const auto& m : messages) {
            if (m.type != MESSAGE_NODE_INTRODUCE && m.type != MESSAGE_NODE_INTRODUCE_ROOT)
                continue;
            names[m.wireId] = m.name;
            if (m.type == MESSAGE_NODE_INTRODUCE_ROOT)
                root = m.wireId;
            else
                children[m.hostWireId][m.name] = m.wireId;
        }
        const std::function<QByteArray(uint32_t)> text = [&](uint32_t id) {
            QByteArray t = names[id];
            const auto below = children.find(id);
            if (below == children.end())
                return t;
            QByteArrayList parts;
            for (const auto& [name, child] : below->second)
                parts << text(child);
            return t + "(" + parts.join(' ') + ")";
        };
        return root ? text(root) : QByteArray("<no root>");
    }

    // Further read ids the writer binds after the three of the document as it starts.
    std::function<void(NodeSyncWire&)> bindMore;

    SyncTestClient& writer() { return *clients[0]; }
    SyncTestClient& reader() { return *clients[1]; }

    // Waits until a flush sent after everything before it is answered, so that nothing more is on its way.
    void settle(SyncTestClient& client)
    {
        const uint32_t flushId = ++m_flushId;
        client.send(10, (TestSupport::ClientBundle() << MessageFlush(flushId)).bytes());
        ASSERT_TRUE(TestSupport::waitFor([&] {
            for (const auto& m : client.messages(10))
                if (m.value == flushId)
                    return true;
            return false;
        }));
    }

    SyncTestClient::Message commit(uint64_t id, NodeSyncWire& actions)
    {
        actions.commit(id);
        writer().send(2, actions.bytes());
        const auto response = writer().waitForTransactionResponse(id);
        EXPECT_TRUE(response);
        return response.value_or(SyncTestClient::Message());
    }

    // The document's tree with each node's label, as the server holds it (loaded from the store if need be).
    QByteArray tree()
    {
        const std::shared_ptr<ServerDocument> document = server->documents()->findDocumentById(documentId);
        if (!document)
            return "<not listed>";
        if (!document->rootNode())
            document->loadFromStorage(server->storage());
        if (!TestSupport::waitFor([&] { return document->rootNode() && !document->isLoading(); }))
            return "<not loaded>";
        return TestSupport::nodeTreeText(*document->rootNode(), describe);
    }

    // A node's name, its label's text in brackets and the names of its other attributes after a "+".
    static QByteArray describe(const ServerNode& node)
    {
        QByteArray text = node.name;
        if (const auto label = node.childAttribute("label")) {
            const ServerAttributeSimple* simple = label->asSimpleAttribute();
            text += "[" + (simple ? simple->value<QString>().value_or(QStringLiteral("?")).toUtf8() : "?") + "]";
        }
        for (const auto& [name, attribute] : node.attributes())
            if (name != "label")
                text += "+" + name;
        return text;
    }

    // Two 64-bit integers introduced as the elements of a vector attribute of the node.
    static MessageAttributeVectorIntroduceFull longVector(uint32_t readId, uint32_t nodeId, const QByteArray& name)
    {
        MessageAttributeVectorIntroduceFull m;
        m.wireId = readId;
        m.nodeWireId = nodeId;
        m.typeId = Brisko::ValueTypeId::vectorOf(Brisko::ValueTypeId::Int64);
        m.name = name;
        m.elementCount = 2;
        m.elements = QByteArray(16, '\x01');
        return m;
    }

    static constexpr const char* kTree = "root[before](a[kept](b))";

    QTemporaryDir m_root;
    std::optional<PgTestDatabase> m_pg;
    std::shared_ptr<KorrinServer> server;
    QByteArray documentId;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
    uint32_t m_flushId = 0;
};

TEST_P(RefusedChange, ACommitThatTheStoreCouldNotKeepIsRefusedAndChangesNothingAcrossARestart)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        const char* text;
    };
    const Case cases[] = {
        {"move to no parent", [](NodeSyncWire& w) { w.move(2, 0); }, "Reparenting to no parent not allowed"},
        {"integer for a new text attribute",
         [](NodeSyncWire& w) { w.attribute(10, 3, "label", TestSupport::int32Bytes(7), Brisko::ValueTypeId::Int32); },
         "Invalid attribute value"},
        // Four zero bytes also read as an empty text: the declared type, not the bytes, decides.
        {"integer for an existing text attribute",
         [](NodeSyncWire& w) { w.attribute(11, 1, "label", TestSupport::int32Bytes(0), Brisko::ValueTypeId::Int32); },
         "Invalid attribute value"},
        {"node as its own host", [](NodeSyncWire& w) { w.node("guid-self", 5, 5, "test_node", "self"); },
         "A node can't be its own host"},
        {"integers for a color vector", [](NodeSyncWire& w) { w.add(longVector(12, 3, "colors")); },
         "Invalid attribute value"},
        // The nine bytes of a text start with four that read as an integer: the value must end with them.
        {"text for a new integer attribute",
         [](NodeSyncWire& w) {
             w.attribute(13, 2, "count", TestSupport::textBytes(QStringLiteral("hello")), Brisko::ValueTypeId::Int32);
         },
         "Invalid attribute value"},
        {"text for a new node's integer attribute",
         [](NodeSyncWire& w) {
             const QByteArray text = TestSupport::textBytes(QStringLiteral("hello"));
             w.node("guid-n", 5, 1, "test_node", "n").attribute(13, 5, "count", text, Brisko::ValueTypeId::Int32);
         },
         "Invalid attribute value"},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire;
        wire.select(1).begin(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, Response::InvalidArgument);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        EXPECT_EQ(tree(), kTree);
    }
    ASSERT_NO_FATAL_FAILURE(settle(reader()));
    EXPECT_TRUE(reader().messages(2).empty());

    ASSERT_NO_FATAL_FAILURE(restartServer());
    EXPECT_EQ(tree(), kTree);
}

TEST_P(RefusedChange, OutsideATransactionTheWriterIsToldAndNothingReachesTheStoreOrTheOtherClient)
{
    // An attribute introduced without a value takes its type from the introduction; its later values
    // are checked against that type.
    MessageAttributeIntroduceOnlyId ratio;
    ratio.wireId = 13;
    ratio.nodeWireId = 2;
    ratio.typeId = Brisko::ValueTypeId::Int32;
    ratio.name = "ratio";
    NodeSyncWire wire;
    wire.select(1)
        .attribute(10, 3, "label", TestSupport::int32Bytes(7), Brisko::ValueTypeId::Int32)
        .attribute(11, 1, "label", TestSupport::int32Bytes(0), Brisko::ValueTypeId::Int32)
        .node("guid-self", 5, 5, "test_node", "self")
        .add(longVector(12, 3, "colors"))
        .add(ratio)
        .change(13, TestSupport::int32Bytes(5));
    writer().send(2, wire.bytes());
    ASSERT_NO_FATAL_FAILURE(settle(writer()));
    ASSERT_NO_FATAL_FAILURE(settle(reader()));
    EXPECT_TRUE(reader().messages(2).empty());
    // The root's label the writer tried to replace comes back; the node hosting itself is refused.
    const std::vector<SyncTestClient::Message> told = writer().messages(2);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].type, uint32_t(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE));
    EXPECT_EQ(told[0].bytes, TestSupport::textBytes(QStringLiteral("before")));
    EXPECT_EQ(told[1].type, uint32_t(MESSAGE_NODE_DELETE_BY_GUID));
    EXPECT_EQ(told[1].guid, QByteArray("guid-self"));
    EXPECT_EQ(tree(), kTree);

    ASSERT_NO_FATAL_FAILURE(restartServer());
    EXPECT_EQ(tree(), kTree);
}

// Outside a transaction, a node introduced under a host the server does not hold (a read id never bound, or
// the node the writer deleted just before) would be in no tree: its writer is told to drop it, and no one,
// the writer included, is introduced to it.
TEST_P(RefusedChange, OutsideATransactionANodeUnderAHostTheServerDoesNotHoldIsRefusedToItsWriter)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        const char* tree; // the server's tree after the case (the cases run in this order)
    };
    const Case cases[] = {
        {"a read id never bound", [](NodeSyncWire& w) { w.node("guid-n1", 6, 99, "test_node", "n1"); }, kTree},
        {"the host its writer deleted",
         [](NodeSyncWire& w) { w.remove("guid-a").node("guid-n2", 7, 2, "test_node", "n2"); }, "root[before]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire;
        wire.select(1);
        c.actions(wire);
        writer().send(2, wire.bytes());
        ASSERT_NO_FATAL_FAILURE(settle(writer()));
        ASSERT_NO_FATAL_FAILURE(settle(reader()));
        const std::vector<SyncTestClient::Message> told = writer().messages(2);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().type, uint32_t(MESSAGE_NODE_DELETE_BY_GUID));
        for (const auto& client : clients) {
            for (const SyncTestClient::Message& m : client->messages(2))
                EXPECT_NE(m.type, uint32_t(MESSAGE_NODE_INTRODUCE)) << m.name.constData();
            client->clear();
        }
        EXPECT_EQ(tree(), c.tree);
    }
    const std::unique_ptr<SyncTestClient> fresh = subscriber();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(sentTree(fresh->messages(2)), "root");

    ASSERT_NO_FATAL_FAILURE(restartServer());
    EXPECT_EQ(tree(), "root[before]");
}

// Each action of these commits passes on the tree as it was; each commit fails on the tree its earlier
// actions leave, or on a read id its connection cannot bind once they are applied. Refused before anything is
// applied, it changes nothing: the other subscriber hears nothing, a new subscriber and the next server on the
// store find the tree as it was.
TEST_P(RefusedChange, ACommitRefusedOnTheTreeItsEarlierActionsLeaveChangesNothingForAnySubscriberAcrossARestart)
{
    // "c" (read id 4) under the root, holding a node "b" of its own (read id 5); a's label is read id 20.
    NodeSyncWire setup;
    setup.select(1).begin(50).node("guid-c", 4, 1, "test_node", "c").node("guid-cb", 5, 4, "test_node", "b");
    ASSERT_EQ(commit(50, setup).value, static_cast<uint32_t>(Response::Success));
    bindMore = [](NodeSyncWire& w) {
        w.node("guid-c", 4, 1, "test_node", "c")
            .node("guid-cb", 5, 4, "test_node", "b")
            .attribute(20, 2, "label", TestSupport::textBytes(QStringLiteral("kept")));
    };
    NodeSyncWire label;
    bindMore(label.select(1));
    writer().send(2, label.bytes());
    ASSERT_NO_FATAL_FAILURE(settle(writer()));
    ASSERT_NO_FATAL_FAILURE(settle(reader()));
    for (const auto& client : clients)
        client->clear();
    constexpr const char* labels = "root[before](a[kept](b) c(b))";
    constexpr const char* names = "root(a(b) c(b))";

    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> actions;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"two moves make a cycle", [](NodeSyncWire& w) { w.move(2, 4).move(4, 2); }, Response::InvalidArgument,
         "Circular reparenting not allowed"},
        {"a move below a node the commit moved below the moved one",
         [](NodeSyncWire& w) { w.move(4, 3).move(2, 4); }, Response::InvalidArgument,
         "Circular reparenting not allowed"},
        {"two new nodes of one name",
         [](NodeSyncWire& w) { w.node("guid-n1", 6, 1, "test_node", "n").node("guid-n2", 7, 1, "test_node", "n"); },
         Response::Duplicate, "A node with this name already exists"},
        {"a new node under the name a move took",
         [](NodeSyncWire& w) { w.move(3, 1).node("guid-n", 6, 1, "test_node", "b"); }, Response::Duplicate,
         "A node with this name already exists"},
        {"a move to the name a new node took",
         [](NodeSyncWire& w) { w.node("guid-n", 6, 1, "test_node", "b").move(3, 1); }, Response::Duplicate,
         "A node with this name already exists"},
        {"two moves to one name", [](NodeSyncWire& w) { w.move(3, 1).move(5, 1); }, Response::Duplicate,
         "A node with this name already exists"},
        {"a move out of a subtree that an earlier move put below a deleted node",
         [](NodeSyncWire& w) { w.move(2, 4).remove("guid-c").move(3, 1); }, Response::LogicError,
         "Node 3 not found"},
        {"a change of an attribute of a node the commit deleted",
         [](NodeSyncWire& w) { w.remove("guid-a").change(20, TestSupport::textBytes(QStringLiteral("new"))); },
         Response::LogicError, "Attribute not found"},
        // The connection binds read id 2 to a and read id 20 to a's label.
        {"a new node under a read id bound to another node",
         [](NodeSyncWire& w) { w.node("guid-n1", 6, 1, "test_node", "n1").node("guid-n2", 2, 1, "test_node", "n2"); },
         Response::InvalidArgument, "addItemByReadId A2"},
        {"a new attribute under a read id bound to another attribute",
         [](NodeSyncWire& w) {
             w.node("guid-n", 6, 1, "test_node", "n")
                 .attribute(20, 1, "count", TestSupport::int32Bytes(7), Brisko::ValueTypeId::Int32);
         },
         Response::InvalidArgument, "addItemByReadId A"},
        {"two new attributes under one read id",
         [](NodeSyncWire& w) {
             w.attribute(30, 1, "count", TestSupport::int32Bytes(7), Brisko::ValueTypeId::Int32)
                 .attribute(30, 2, "count", TestSupport::int32Bytes(8), Brisko::ValueTypeId::Int32);
         },
         Response::InvalidArgument, "addItemByReadId A"},
        {"a detach that no move follows",
         [](NodeSyncWire& w) { w.node("guid-n", 6, 1, "test_node", "n").move(3, 0); }, Response::InvalidArgument,
         "Reparenting to no parent not allowed"},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire wire;
        wire.select(1).begin(++id);
        c.actions(wire);
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        EXPECT_EQ(tree(), labels);
        ASSERT_NO_FATAL_FAILURE(settle(reader()));
        EXPECT_TRUE(reader().messages(2).empty());
        const std::unique_ptr<SyncTestClient> fresh = subscriber();
        ASSERT_TRUE(fresh);
        EXPECT_EQ(sentTree(fresh->messages(2)), names);

        ASSERT_NO_FATAL_FAILURE(restartServer());
        EXPECT_EQ(tree(), labels);
        ASSERT_NO_FATAL_FAILURE(subscribeBoth());
    }
}

// The client library moves a node by taking it from its parent and then adding it to the new one, in one
// commit: the node goes straight to its new parent, and the other subscriber is told of that move alone.
// The root's move to no parent changes nothing.
TEST_P(RefusedChange, ACommitThatDetachesANodeAndAttachesItElsewhereMovesItForEveryoneAcrossARestart)
{
    NodeSyncWire wire;
    wire.select(1).begin(60).move(1, 0).move(3, 0).move(3, 1);
    const auto response = commit(60, wire);
    EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    constexpr const char* labels = "root[before](a[kept] b)";
    EXPECT_EQ(tree(), labels);
    ASSERT_NO_FATAL_FAILURE(settle(reader()));
    EXPECT_EQ(reader().types(2), (std::vector<uint32_t>{MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_HOST_CHANGE,
                                                        MESSAGE_TRANSACTION_END}));
    const std::unique_ptr<SyncTestClient> fresh = subscriber();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(sentTree(fresh->messages(2)), "root(a b)");

    ASSERT_NO_FATAL_FAILURE(restartServer());
    EXPECT_EQ(tree(), labels);
    const std::unique_ptr<SyncTestClient> afterRestart = subscriber();
    ASSERT_TRUE(afterRestart);
    EXPECT_EQ(sentTree(afterRestart->messages(2)), "root(a b)");
}

// A commit that fails while it is applied (a failure made before its first, a middle or its last action) is
// answered as failed and changes nothing: the other subscriber hears nothing of it, a new subscriber is sent
// the tree as it was, the next server on the store loads that tree, and the writer's read ids are as before,
// so that the same commit sent again without the failure is applied and heard.
TEST_P(RefusedChange, ACommitThatFailsWhileApplyingIsAnsweredAsFailedAndEveryViewAgreesAcrossARestart)
{
    const auto failAt = [](std::optional<size_t> index) { ServerTransaction::setApplyFailureForTests(index); };
    const auto clearFailure = qScopeGuard([&] { failAt(std::nullopt); });
    // c holds d, labelled; the writer binds read id 20 to a's label.
    bindMore = [](NodeSyncWire& w) {
        w.node("guid-c", 4, 1, "test_node", "c")
            .node("guid-d", 5, 4, "test_node", "d")
            .attribute(21, 5, "label", TestSupport::textBytes(QStringLiteral("x")))
            .attribute(20, 2, "label", TestSupport::textBytes(QStringLiteral("kept")));
    };
    NodeSyncWire more;
    bindMore(more.select(1));
    writer().send(2, more.bytes());
    ASSERT_NO_FATAL_FAILURE(settle(writer()));
    ASSERT_NO_FATAL_FAILURE(settle(reader()));
    for (const auto& client : clients)
        client->clear();
    constexpr const char* before = "root[before](a[kept](b) c(d[x]))";
    ASSERT_EQ(tree(), before);
    // A new node n under the root, a label of n, c deleted with d, a's label changed, and b moved to the root.
    const auto actions = [](NodeSyncWire& w) {
        w.node("guid-n", 6, 1, "test_node", "n")
            .attribute(30, 6, "label", TestSupport::textBytes(QStringLiteral("new")))
            .remove("guid-c")
            .change(20, TestSupport::textBytes(QStringLiteral("changed")))
            .move(3, 1);
    };
    uint64_t id = 100;
    for (const size_t index : {size_t(0), size_t(2), size_t(4)}) {
        SCOPED_TRACE(index);
        NodeSyncWire wire;
        actions(wire.select(1).begin(++id));
        failAt(index);
        const auto response = commit(id, wire);
        failAt(std::nullopt);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Failed));
        EXPECT_EQ(response.code, Response::OtherError);
        EXPECT_EQ(response.text, QStringLiteral("Applying action %1 failed (test)").arg(index));
        EXPECT_EQ(tree(), before);
        ASSERT_NO_FATAL_FAILURE(settle(reader()));
        EXPECT_TRUE(reader().messages(2).empty());
        const std::unique_ptr<SyncTestClient> fresh = subscriber();
        ASSERT_TRUE(fresh);
        EXPECT_EQ(sentTree(fresh->messages(2)), "root(a(b) c(d))");

        ASSERT_NO_FATAL_FAILURE(restartServer());
        EXPECT_EQ(tree(), before);
        ASSERT_NO_FATAL_FAILURE(subscribeBoth());
    }

    // The same commit, now without a failure, after one more that failed at its last action on this server.
    NodeSyncWire failing;
    actions(failing.select(1).begin(++id));
    failAt(4);
    EXPECT_EQ(commit(id, failing).value, static_cast<uint32_t>(Response::Failed));
    failAt(std::nullopt);
    NodeSyncWire wire;
    actions(wire.select(1).begin(++id));
    const auto response = commit(id, wire);
    EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Success)) << response.text.toStdString();
    constexpr const char* after = "root[before](a[changed] b n[new])";
    EXPECT_EQ(tree(), after);
    ASSERT_NO_FATAL_FAILURE(settle(reader()));
    const std::vector<uint32_t> heard = reader().types(2);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), uint32_t(MESSAGE_TRANSACTION_BEGIN));
    EXPECT_EQ(heard.back(), uint32_t(MESSAGE_TRANSACTION_END));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), uint32_t(MESSAGE_TRANSACTION_BEGIN)), 1);
    const std::unique_ptr<SyncTestClient> fresh = subscriber();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(sentTree(fresh->messages(2)), "root(a b n)");

    ASSERT_NO_FATAL_FAILURE(restartServer());
    EXPECT_EQ(tree(), after);
}

INSTANTIATE_TEST_SUITE_P(Stores, RefusedChange, ::testing::Values(Store::Json, Store::Postgres),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return info.param == Store::Json ? "Json" : "Postgres";
                         });

} // namespace
