// A replica whose received transaction failed part-way subscribes its document again and is brought in
// line with the answer: checked on the wire against a scripted server.
#include "DocumentReplicaTestSupport.h"

#include "client/ClientNodeSyncAction.h"
#include "client/ClientTransaction.h"
#include "client/Element.h"
#include "protocol/ActionT.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentSubscribeResponse.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace ClientTest;

namespace {

// An action whose performing fails.
class FailingAction : public Korrin::ActionT<Korrin::MessageDocumentBegin, Korrin::ClientNodeSyncAction>
{
public:
    void performDocumentSync(Korrin::DocumentConnectionInternal&) override { throw std::runtime_error("action failed"); }
};

// The replica holds the root (read id 1), "v" under it (read id 2) and "w" under v (read id 3).
class ReplicaRefetch : public DocumentReplicaTest
{
protected:
    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-v", 2, 1, "v"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-w", 3, 2, "w"), Korrin::MessageDocumentEnd());
        ASSERT_EQ(replica().state(), Korrin::Connected);
        w = document->findElementByGuid("g-w");
        ASSERT_NE(w, nullptr);
    }

    void failReceivedTransaction()
    {
        Korrin::ClientTransaction& transaction = replica().performingTransaction();
        transaction.begin(7);
        transaction.addAction(std::make_shared<FailingAction>());
        EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { transaction.end(7); }), "action failed");
    }

    QByteArray subscription() const
    {
        Korrin::MessageDocumentSubscribe subscribe;
        subscribe.documentId = "doc-1";
        subscribe.documentWireId = wireId;
        subscribe.password = QString();
        subscribe.passwordType = Korrin::MainPassword;
        return bundleOf(subscribe);
    }

    Korrin::Element* w = nullptr;
};

TEST_F(ReplicaRefetch, AFailedTransactionSubscribesTheDocumentAgainOnce)
{
    const size_t before = client.server->receivedOn(8).size();
    failReceivedTransaction();
    EXPECT_TRUE(replica().isRefetching());
    // A second failure while the answer is awaited sends nothing more yet.
    failReceivedTransaction();
    pump();
    ASSERT_TRUE(client.server->waitForBundles(8, before + 1));
    const std::vector<QByteArray> sent = client.server->receivedOn(8);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_BYTES_EQ(sent.back(), subscription());

    // The first answer ends that refetch; the failure during it asks for the next one.
    serverSends([&] { return client.server->receivedOn(8).size() == before + 2; }, Korrin::MessageDocumentBegin(),
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"),
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-v", 2, 1, "v"),
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-w", 3, 2, "w"), Korrin::MessageDocumentEnd());
    EXPECT_BYTES_EQ(client.server->receivedOn(8).back(), subscription());
    EXPECT_TRUE(replica().isRefetching());
}

TEST_F(ReplicaRefetch, TheAnswerKeepsMovesAndRemovesNodesAndKeepsLocalWorkMadeSince)
{
    failReceivedTransaction();
    pump();
    // Made after the request: the server's answer cannot name it yet.
    auto* mine = new Korrin::Element();
    mine->setName("mine");
    document->documentRoot()->addAttribute(mine);

    // The server no longer has v; w now sits under the root.
    serverSends([this] { return !replica().isRefetching(); }, Korrin::MessageDocumentBegin(),
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root"),
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-w", 3, 1, "w"), Korrin::MessageDocumentEnd());
    EXPECT_EQ(document->findElementByGuid("g-v"), nullptr);
    EXPECT_EQ(document->findElementByGuid("g-w"), w);
    EXPECT_EQ(w->host(), document->documentRoot());
    EXPECT_EQ(document->documentRoot()->attribute("mine"), mine);
    EXPECT_EQ(replica().state(), Korrin::Connected);
    EXPECT_TRUE(replica().isComplete());
}

TEST_F(ReplicaRefetch, ARefusedRefetchLeavesTheReplicaAsItIsAndStillFed)
{
    failReceivedTransaction();
    pump();
    Korrin::MessageDocumentSubscribeResponse refusal;
    refusal.documentId = "doc-1";
    refusal.result = Korrin::MessageDocumentSubscribeResponse::PermissionDenied;
    refusal.message = QStringLiteral("Invalid password for document doc-1");
    client.server->send(8, bundleOf(refusal));
    pumpUntil([this] { return !replica().isRefetching(); });
    EXPECT_EQ(replica().state(), Korrin::Connected);
    // The server's later changes still reach the replica.
    serverSends([this] { return document->findElementByGuid("g-x") != nullptr; },
                nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-x", 4, 1, "x"));
    EXPECT_NE(document->findElementByGuid("g-v"), nullptr);
}

} // namespace
