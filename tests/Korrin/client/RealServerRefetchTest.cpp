// A server transaction that fails part-way on one client's replica, with real clients of this library on
// a real server over TCP loopback: the replica fetches the document again, ends up equal to the server's
// document with its surviving elements and monitors kept, and later edits go through.
#include "RealServerTestSupport.h"

#include "client/ClientNodeSyncHandler.h"
#include "client/NodeTransaction.h"
#include "documents/ServerAttributeSimple.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageNodeDelete.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"

#include "support/FutureText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ClientTest;

namespace {

class RealServerRefetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument({"a", "b"});
        for (const auto& [name, child] : stored->rootNode()->children()) {
            if (name == "a")
                child->setAttributeValue<int>("count", 3);
        }
        for (int i = 0; i < 2; ++i) {
            clients.push_back(std::make_unique<RealClient>(server.url()));
            ASSERT_TRUE(clients.back()->subscribe(stored->id()));
        }
        ASSERT_EQ(nodeA(one()).count.value(), 3);
    }

    void TearDown() override { clients.clear(); }

    RealClient& one() { return *clients[0]; }
    RealClient& other() { return *clients[1]; }
    static TestNode& nodeA(RealClient& client) { return *dynamic_cast<TestNode*>(client.child("a")); }

    bool pumpAll(const std::function<bool()>& done)
    {
        return waitFor([&] {
            for (auto& client : clients)
                client->manager->update();
            return done();
        });
    }

    QByteArray serverCountOfA() const
    {
        for (const auto& [name, child] : stored->rootNode()->children()) {
            const auto attribute = name == "a" ? child->childAttribute("count") : nullptr;
            if (Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr)
                return simple->serializedValue();
        }
        return {};
    }

    // A server transaction as the server would send it to the client, whose third action (a nested begin)
    // fails there: before it a change of a's "count" to 99 and a node "ghost" the server does not have,
    // after it a deletion of b that is left out. Fed into the client's own node-sync handler.
    void receiveFailingTransaction(RealClient& client)
    {
        Korrin::DocumentConnectionInternal& replica = client.replica();
        const auto& objects = replica.objectMap();
        Korrin::MessageDocumentConnectionActive active;
        active.documentWireId = replica.documentWireId();
        Korrin::MessageAttributeSimpleChange change;
        change.wireId = objects.attributes.readIdByLocalId(&nodeA(client).count);
        change.value = int32Bytes(99);
        Korrin::MessageNodeDelete deletion;
        deletion.wireId = objects.nodes.readIdByLocalId(client.child("b")->id());
        ASSERT_NE(change.wireId, 0u);
        ASSERT_NE(deletion.wireId, 0u);
        const uint32_t rootReadId = objects.nodes.readIdByLocalId(client.root()->id());
        Korrin::ClientNodeSyncHandler* handler = client.connection->core()->nodeSyncHandler();
        handler->receiveData(2, bundleOf(active, Korrin::MessageTransactionBegin(7001), change,
                                         nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, Korrin::generateUuid(), 900000,
                                                       rootReadId, "ghost", "test_node"),
                                         Korrin::MessageTransactionBegin(7002), deletion,
                                         Korrin::MessageTransactionEnd(7001, 0)));
        handler->processIncomingMessages(Ferrow::TimeStamp::max());
    }

    RealServer server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::vector<std::unique_ptr<RealClient>> clients;
};

TEST_F(RealServerRefetch, TheReplicaIsRebuiltFromTheServerKeepingWhatStillExists)
{
    Korrin::Element* a = one().child("a");
    Korrin::Element* b = one().child("b");
    const std::shared_ptr<Korrin::NodeMonitor> monitorA = one().monitorOf(*a);
    receiveFailingTransaction(one());
    // The actions before the failure were applied, the one after it was not; the transaction is closed.
    ASSERT_EQ(nodeA(one()).count.value(), 99);
    ASSERT_NE(one().child("ghost"), nullptr);
    ASSERT_EQ(one().child("b"), b);
    EXPECT_FALSE(one().replica().performingTransaction().isOpen());
    EXPECT_TRUE(one().replica().isRefetching());

    ASSERT_TRUE(pumpAll([&] { return !one().replica().isRefetching(); }));
    EXPECT_EQ(shapeOf(one().root()), shapeOf(stored->rootNode().get())) << describe(shapeOf(one().root()));
    EXPECT_EQ(one().child("ghost"), nullptr);
    EXPECT_EQ(one().child("a"), a);
    EXPECT_EQ(one().child("b"), b);
    EXPECT_EQ(one().monitorOf(*a), monitorA);
    EXPECT_EQ(nodeA(one()).count.value(), 3);
    EXPECT_EQ(one().replica().state(), Korrin::Connected);

    // Later edits go through both ways.
    nodeA(one()).count.setValue(5);
    ASSERT_TRUE(pumpAll([&] { return nodeA(other()).count.value() == 5 && serverCountOfA() == int32Bytes(5); }));
    nodeA(other()).count.setValue(6);
    ASSERT_TRUE(pumpAll([&] { return nodeA(one()).count.value() == 6; }));
    one().addNode(*one().root(), "c");
    ASSERT_TRUE(pumpAll([&] { return other().child("c") != nullptr; }));
    EXPECT_EQ(shapeOf(one().root()), shapeOf(stored->rootNode().get()));
    EXPECT_EQ(shapeOf(other().root()), shapeOf(stored->rootNode().get()));
}

TEST_F(RealServerRefetch, ALocalTransactionBeingBuiltIsSentBeforeTheRefetchAndKept)
{
    Korrin::DocumentConnectionInternal& replica = one().replica();
    auto transaction = std::make_unique<Korrin::NodeTransaction>(*one().document);
    ASSERT_TRUE(transaction->errorText().isEmpty()) << transaction->errorText().toStdString();
    auto* local = new TestNode();
    local->setName("local");
    // The root's monitor captures the new node into the open transaction.
    one().root()->addAttribute(local);

    receiveFailingTransaction(one());
    // The refetch waits for the transaction: its messages reach the server first.
    EXPECT_TRUE(replica.isRefetching());
    Futures::Future<Futures::Unit> commit = transaction->commit();
    ASSERT_TRUE(pumpAll([&] { return commit.isReady() && !replica.isRefetching(); }));
    EXPECT_TRUE(commit.hasValue()) << TestSupport::failureText(commit);
    ASSERT_EQ(one().child("local"), local);
    EXPECT_EQ(one().child("ghost"), nullptr);
    EXPECT_EQ(shapeOf(one().root()), shapeOf(stored->rootNode().get())) << describe(shapeOf(one().root()));
    ASSERT_TRUE(pumpAll([&] { return other().child("local") != nullptr; }));
}

TEST_F(RealServerRefetch, LocalTransactionsAreRefusedWhileTheRefetchIsInFlight)
{
    receiveFailingTransaction(one());
    ASSERT_TRUE(one().replica().isRefetching());
    Korrin::NodeTransaction refused(*one().document);
    EXPECT_EQ(refused.errorText(), QStringLiteral("Document is being refetched"));
    Futures::Future<Futures::Unit> failed = refused.commit();
    EXPECT_EQ(TestSupport::failureText(failed), "Document is being refetched");

    ASSERT_TRUE(pumpAll([&] { return !one().replica().isRefetching(); }));
    Korrin::NodeTransaction accepted(*one().document);
    EXPECT_TRUE(accepted.errorText().isEmpty());
}

} // namespace
