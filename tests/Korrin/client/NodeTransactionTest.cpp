#include "RealServerTestSupport.h"

#include "client/DocumentMonitor.h"
#include "client/NodeTransaction.h"
#include "core/KorrinErrors.h"

#include "support/FutureText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>

using namespace ClientTest;

namespace {

// Two real clients on one stored document with the children "a", "b" and "c" below its root.
class NodeTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument({"a", "b", "c"});
        for (auto* client : {&first, &second}) {
            *client = std::make_unique<RealClient>(server.url());
            ASSERT_TRUE((*client)->subscribe(stored->id())) << (*client)->connection->latestErrorString().toStdString();
        }
    }

    void TearDown() override
    {
        second.reset();
        first.reset();
    }

    // Pumps both clients until the future is ready; its failure text, "" on success.
    std::string outcome(Futures::Future<Futures::Unit>& future)
    {
        const bool ready = waitFor([&] {
            first->manager->update();
            second->manager->update();
            return future.isReady();
        });
        if (!ready)
            return "not ready";
        return future.hasException() ? TestSupport::failureText(future) : std::string();
    }

    bool pumpBoth(const std::function<bool()>& done)
    {
        return waitFor([&] {
            first->manager->update();
            second->manager->update();
            return done();
        });
    }

    bool storedHas(const QByteArray& name) const { return stored->rootNode()->children().count(name) != 0; }

    RealServer server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::unique_ptr<RealClient> first;
    std::unique_ptr<RealClient> second;
};

TEST_F(NodeTransactionTest, ACommittedDeletionReachesTheServerAndTheOtherClientsListeners)
{
    const auto owner = std::make_shared<int>(0);
    std::vector<QByteArray> deleted;
    second->document->documentMonitor()->onNodeDeleted<TestNode>(
        owner, [&](const QByteArray& name, int64_t host) {
            deleted.push_back(name);
            EXPECT_EQ(host, second->document->documentRoot()->id());
        });

    auto future = [&] {
        Korrin::NodeTransaction transaction(*first->document);
        transaction.deleteNode(*first->child("a"));
        transaction.deleteNode(*first->child("b"));
        return transaction.commit();
    }();
    EXPECT_EQ(outcome(future), "");
    EXPECT_FALSE(storedHas("a"));
    EXPECT_FALSE(storedHas("b"));
    EXPECT_TRUE(storedHas("c"));
    ASSERT_TRUE(pumpBoth([&] { return deleted.size() == 2; }));
    EXPECT_EQ(deleted, (std::vector<QByteArray>{"a", "b"}));
    EXPECT_FALSE(second->child("a"));
    EXPECT_TRUE(second->child("c"));
}

struct Refusal
{
    const char* name;
    std::function<void(Korrin::NodeTransaction&, RealClient&)> record;
    const std::type_info& type;
    const char* text;
};

// Each refused transaction changes nothing on the server, and the replica takes the next transaction.
TEST_F(NodeTransactionTest, ServerRefusalsArriveAsTheirErrorTypesWithTheServersText)
{
    const std::vector<Refusal> cases = {
        {"root", [](Korrin::NodeTransaction& t, RealClient& c) { t.deleteNode(*c.document->documentRoot()); },
         typeid(std::invalid_argument), "Cannot delete root node"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Korrin::NodeTransaction transaction(*first->document);
        c.record(transaction, *first);
        auto future = transaction.commit();
        EXPECT_EQ(outcome(future), c.text);
        ASSERT_TRUE(future.hasException());
        const std::exception& thrown = *future.result().exception().get_exception();
        EXPECT_EQ(typeid(thrown), c.type);
        EXPECT_TRUE(storedHas("a"));
        EXPECT_TRUE(storedHas("c"));
    }
    auto next = [&] {
        Korrin::NodeTransaction transaction(*first->document);
        transaction.deleteNode(*first->child("c"));
        return transaction.commit();
    }();
    EXPECT_EQ(outcome(next), "");
    EXPECT_FALSE(storedHas("c"));
}

TEST_F(NodeTransactionTest, ALostConnectionFailsTheCommit)
{
    // Closed before the commit: nothing can be sent.
    {
        Korrin::NodeTransaction transaction(*first->document);
        transaction.deleteNode(*first->child("a"));
        first->connection->close();
        auto future = transaction.commit();
        EXPECT_EQ(outcome(future), "Connection lost");
    }
    // Handed to the connection, which fails for good before the server's answer arrives.
    {
        Korrin::NodeTransaction transaction(*second->document);
        transaction.deleteNode(*second->child("b"));
        auto future = transaction.commit();
        EXPECT_FALSE(future.isReady());
        second->connection->close();
        EXPECT_EQ(outcome(future), "Disconnected");
    }
}

TEST_F(NodeTransactionTest, RecordingFailuresAndASecondTransactionFailTheCommitWithTheirText)
{
    Korrin::Element stranger;
    {
        Korrin::NodeTransaction transaction(*first->document);
        transaction.deleteNode(stranger);
        transaction.deleteNode(*first->child("a"));
        EXPECT_TRUE(first->replica().queuedMessages().empty());
        Korrin::NodeTransaction other(*first->document);
        auto otherFuture = other.commit();
        EXPECT_EQ(outcome(otherFuture), "There is already a transaction in progress");
        auto future = transaction.commit();
        EXPECT_EQ(outcome(future), "Internal error: NodeMonitor not found");
        // Rolled back at the failed commit: the replica takes the next transaction at once.
        EXPECT_FALSE(first->replica().isCreatingTransaction());
    }
    {
        Korrin::NodeTransaction empty(*first->document);
        auto future = empty.commit();
        ASSERT_TRUE(future.isReady());
        EXPECT_EQ(outcome(future), "");
        auto again = empty.commit();
        EXPECT_EQ(outcome(again), "Invalid transaction ID");
    }
    {
        Korrin::NodeTransaction dropped(*first->document);
        dropped.deleteNode(*first->child("a"));
        EXPECT_EQ(first->replica().queuedMessages().size(), 1u);
    }
    EXPECT_FALSE(first->replica().isCreatingTransaction());
    EXPECT_TRUE(first->replica().queuedMessages().empty());
    first->document->close();
    Korrin::NodeTransaction closed(*first->document);
    auto future = closed.commit();
    EXPECT_EQ(outcome(future), "Connection is not writable");
    EXPECT_TRUE(storedHas("a"));
}

// A shape of the stored document below its root, to compare with the clients' replicas.
TreeShape storedShape(const Korrin::ServerDocument& document)
{
    return shapeOf(document.rootNode().get());
}

TEST_F(NodeTransactionTest, AnAddedSubtreeReachesTheServerAndTheOtherClientWithItsGuids)
{
    Korrin::Element* root = first->root();
    auto* d = new TestNode();
    d->setName("d");
    auto* e = new TestNode();
    e->setName("e");
    d->addAttribute(e);
    auto future = [&] {
        Korrin::NodeTransaction transaction(*first->document);
        // Attached while the transaction is open: the root's monitor introduces it, addNode finds it known.
        root->addAttribute(d);
        transaction.addNode(*d, *root);
        // The root the server sent is named by its write id once introduced as the root, then d and e.
        EXPECT_EQ(first->replica().queuedMessages().size(), 3u);
        return transaction.commit();
    }();
    EXPECT_EQ(outcome(future), "");
    ASSERT_TRUE(pumpBoth([&] { return second->child("d") && second->child("d")->attribute("e"); }));
    EXPECT_EQ(second->child("d")->guid(), d->guid());
    EXPECT_EQ(shapeOf(second->root()), shapeOf(first->root()));
    EXPECT_EQ(storedShape(*stored), shapeOf(first->root())) << describe(storedShape(*stored));
}

TEST_F(NodeTransactionTest, AReparentIsSeenByTheServerAndTheOtherClient)
{
    const auto owner = std::make_shared<int>(0);
    std::vector<QByteArray> moved;
    second->document->documentMonitor()->onNodeReparented<TestNode>(
        owner, [&](TestNode* node, int64_t) { moved.push_back(node->name()); });
    auto future = [&] {
        Korrin::NodeTransaction transaction(*first->document);
        transaction.reparentNode(*first->child("b"), first->child("a"));
        return transaction.commit();
    }();
    EXPECT_EQ(outcome(future), "");
    ASSERT_TRUE(pumpBoth([&] { return second->child("a")->attribute("b") != nullptr; }));
    EXPECT_FALSE(second->child("b"));
    EXPECT_NE(std::find(moved.begin(), moved.end(), QByteArray("b")), moved.end());
    const auto a = stored->rootNode()->children().find("a");
    ASSERT_NE(a, stored->rootNode()->children().end());
    EXPECT_EQ(a->second->children().count("b"), 1u);
    EXPECT_FALSE(storedHas("b"));
}

TEST_F(NodeTransactionTest, AReparentOfANodeTheReplicaDoesNotWatchFailsTheCommit)
{
    Korrin::Element stranger;
    Korrin::NodeTransaction transaction(*first->document);
    transaction.reparentNode(stranger, first->child("a"));
    // Ignored after the first failure.
    transaction.reparentNode(*first->child("b"), first->child("a"));
    EXPECT_TRUE(first->replica().queuedMessages().empty());
    auto future = transaction.commit();
    EXPECT_EQ(outcome(future), "Internal error: NodeMonitor not found");
    EXPECT_TRUE(storedHas("b"));
}

} // namespace
