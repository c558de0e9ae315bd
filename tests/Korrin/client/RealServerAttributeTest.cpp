// Real clients of this library changing attribute values of one stored document through a real server over
// TCP loopback: an edit reaches the other replica and the server once, and a lock taken by one client
// keeps the other's edits out.
#include "RealServerTestSupport.h"

#include "client/AttributeMonitorSimple.h"
#include "client/NodeTransaction.h"
#include "documents/ServerAttributeSimple.h"

#include "support/FutureText.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ClientTest;

namespace {

class RealServerAttributes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument({"frame"});
        for (int i = 0; i < 2; ++i) {
            clients.push_back(std::make_unique<RealClient>(server.url()));
            ASSERT_TRUE(clients.back()->subscribe(stored->id()));
        }
        frameGuid = clients[0]->child("frame")->guid();
    }

    void TearDown() override { clients.clear(); }

    RealClient& a() { return *clients[0]; }
    RealClient& b() { return *clients[1]; }
    TestNode& frameOf(RealClient& client) { return *dynamic_cast<TestNode*>(client.child("frame")); }

    // The stored value of the frame's "count" on the server, empty while it has none.
    QByteArray serverValue() const
    {
        for (const auto& [name, child] : stored->rootNode()->children()) {
            if (child->guid != frameGuid)
                continue;
            const auto attribute = child->childAttribute("count");
            Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
            return simple ? simple->serializedValue() : QByteArray();
        }
        return {};
    }

    bool pumpAll(const std::function<bool()>& done)
    {
        return waitFor([&] {
            for (auto& client : clients)
                client->manager->update();
            return done();
        });
    }

    // Counts the writes into a client's attribute.
    static void countWrites(Ostrel::Attribute& attribute, int& writes)
    {
        attribute.addListener([&writes](Ostrel::Attribute*, int) { ++writes; }, Ostrel::Attribute::ROLE_CHANGE);
    }

    RealServer server;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::vector<std::unique_ptr<RealClient>> clients;
    QByteArray frameGuid;
};

TEST_F(RealServerAttributes, AnEditReachesTheOtherClientAndTheServerAndNeverComesBack)
{
    int writesA = 0;
    int writesB = 0;
    countWrites(frameOf(a()).count, writesA);
    countWrites(frameOf(b()).count, writesB);
    frameOf(a()).count.setValue(5);
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 5 && serverValue() == int32Bytes(5); }))
        << serverValue().toHex().toStdString() << " b " << frameOf(b()).count.value();
    frameOf(a()).count.setValue(6);
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 6 && serverValue() == int32Bytes(6); }));
    // b's edit goes the other way; then a third value from a shows both replicas still agree.
    frameOf(b()).count.setValue(7);
    ASSERT_TRUE(pumpAll([&] { return frameOf(a()).count.value() == 7 && serverValue() == int32Bytes(7); }));
    frameOf(a()).count.setValue(8);
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 8 && serverValue() == int32Bytes(8); }));
    // Each replica saw each value once: its own edits and the other's, none written twice by an echo.
    EXPECT_EQ(writesA, 4);
    EXPECT_EQ(writesB, 4);
    EXPECT_EQ(a().replica().lockStatus(frameOf(a()).count), Korrin::Unlocked);
}

// A received attribute has no monitor until it has work; its first edit and the values it receives still
// travel as a watched attribute's do, and the receiving replica makes no monitor for them.
TEST_F(RealServerAttributes, AnAttributeWithoutAMonitorSendsAndReceivesLikeAWatchedOne)
{
    auto monitorMade = [](RealClient& client, Ostrel::Attribute& attribute) {
        return client.replica().objectMap().attributes.peekObjectByLocalId(&attribute) != nullptr;
    };
    ASSERT_FALSE(monitorMade(a(), frameOf(a()).count));
    ASSERT_FALSE(monitorMade(b(), frameOf(b()).count));
    int writesB = 0;
    countWrites(frameOf(b()).count, writesB);
    frameOf(a()).count.setValue(5);
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 5 && serverValue() == int32Bytes(5); }));
    EXPECT_TRUE(monitorMade(a(), frameOf(a()).count));
    EXPECT_FALSE(monitorMade(b(), frameOf(b()).count));
    // b's first edit of the value it received goes out as a change the server stores and a sees.
    frameOf(b()).count.setValue(6);
    ASSERT_TRUE(pumpAll([&] { return frameOf(a()).count.value() == 6 && serverValue() == int32Bytes(6); }));
    EXPECT_EQ(writesB, 2);
    EXPECT_FALSE(monitorMade(a(), frameOf(a()).ratio));
}

TEST_F(RealServerAttributes, ALockTakenByOneClientRevertsTheOthersEdit)
{
    frameOf(a()).count.setValue(1);
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 1; }));
    // With a long time-out the lock outlives the test; without one the next update would release it.
    a().replica().setLockTimeout(600);
    a().replica().setLock(frameOf(a()).count, true, Ferrow::TimeStamp::currentTime());
    ASSERT_TRUE(pumpAll([&] {
        return a().replica().lockStatus(frameOf(a()).count) == Korrin::LockedByMe
            && b().replica().lockStatus(frameOf(b()).count) == Korrin::LockedByOther;
    }));
    frameOf(b()).count.setValue(99);
    EXPECT_EQ(frameOf(b()).count.value(), 1);
    // The holder's next edit still goes through; b's refused edit never reached anyone.
    frameOf(a()).count.setValue(2);
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 2 && serverValue() == int32Bytes(2); }));
    EXPECT_EQ(frameOf(a()).count.value(), 2);

    // Released, b can edit again.
    a().replica().setLock(frameOf(a()).count, false, Ferrow::TimeStamp::currentTime());
    ASSERT_TRUE(pumpAll([&] { return b().replica().lockStatus(frameOf(b()).count) == Korrin::Unlocked; }));
    frameOf(b()).count.setValue(3);
    ASSERT_TRUE(pumpAll([&] { return frameOf(a()).count.value() == 3 && serverValue() == int32Bytes(3); }));
}

TEST_F(RealServerAttributes, ATransactionsValueReachesTheServerAndTheOtherClient)
{
    Futures::Future<Futures::Unit> future = [&] {
        Korrin::NodeTransaction transaction(*a().document);
        transaction.setAttributeValue(frameOf(a()).count, 12);
        EXPECT_TRUE(transaction.errorText().isEmpty()) << transaction.errorText().toStdString();
        return transaction.commit();
    }();
    ASSERT_TRUE(pumpAll([&] { return future.isReady(); }));
    EXPECT_TRUE(future.hasValue());
    ASSERT_TRUE(pumpAll([&] { return frameOf(b()).count.value() == 12 && serverValue() == int32Bytes(12); }));
    // The server's answer brings the committed value into the committing replica too.
    ASSERT_TRUE(pumpAll([&] { return frameOf(a()).count.value() == 12; }));
    // Known now: the next one is a change, not another introduction.
    future = [&] {
        Korrin::NodeTransaction transaction(*a().document);
        transaction.setAttributeValue(frameOf(a()).count, 13);
        return transaction.commit();
    }();
    ASSERT_TRUE(pumpAll([&] { return future.isReady() && frameOf(b()).count.value() == 13; }));
    EXPECT_TRUE(future.hasValue());
    EXPECT_EQ(serverValue(), int32Bytes(13));
}

TEST_F(RealServerAttributes, AnAttributeTheReplicaDoesNotWatchFailsTheCommit)
{
    Ostrel::AttributeT<int> loose(nullptr, "loose");
    Korrin::NodeTransaction transaction(*a().document);
    transaction.setAttributeValue(loose, 1);
    // Nothing after the first failure is recorded.
    transaction.setAttributeValue(frameOf(a()).count, 2);
    Futures::Future<Futures::Unit> future = transaction.commit();
    ASSERT_TRUE(future.isReady());
    ASSERT_TRUE(future.hasException());
    EXPECT_EQ(TestSupport::failureText(future),
              std::string("Internal error: AttributeMonitor not found, NodeTransaction has wrong documentConnection?"));
    frameOf(a()).count.setValue(3);
    // The server stores the edit before it reaches the other client: wait for both.
    ASSERT_TRUE(pumpAll([&] { return serverValue() == int32Bytes(3) && frameOf(b()).count.value() == 3; }));
}

} // namespace
