/*
 * Tests how a client takes in node sync messages on stream 2, from raw bundles to finished
 * downloads, selected documents and changed node values. Bundles come either through the scripted
 * server and the manager's update, or straight into receiveData, where they stay queued until
 * processIncomingMessages performs them up to a deadline. The parameterized cases need no
 * connection and check decoding and encoding alone. The closing tests cover shutting down
 * registered replicas and working off a backlog of several bundles.
 */
#include "AttributeReplicaTestSupport.h"
#include "ClientTestSupport.h"

#include "ClientNodeSyncActions_p.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientObjectMap.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::failureText;
using TestSupport::WireBuilder;

namespace {

// Builds one asset answer by hand: message number 803, the request's sequence number, a result
// code and a text. Requests count from 1 on a fresh connection, so the first downloadAsset call of
// a test is answered with sequence 1 and the second with 2.
QByteArray downloadAnswer(uint32_t sequence, uint32_t code, const QByteArray& text = {})
{
    return WireBuilder().u32(803).u32(sequence).u32(code).str(text).bytes();
}

class ClientNodeSyncHandlerTest : public HandshakenClientTest
{
protected:
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        // handler() dereferences this pointer without a check, so a missing handler has to end the
        // test here.
        ASSERT_NE(core().nodeSyncHandler(), nullptr);
    }

    Korrin::ClientNodeSyncHandler& handler() { return *core().nodeSyncHandler(); }
};

TEST_F(ClientNodeSyncHandlerTest, DownloadAnswersOnStreamTwoCompleteTheirRequests)
{
    auto accepted = client.connection->downloadAsset("hash-a", 0, 0.0f);
    auto refused = client.connection->downloadAsset("hash-b", 0, 0.0f);
    // Both answers share one bundle and are told apart by sequence alone. Code 0 gives "hash-a" a
    // value, while code 1 fails "hash-b" with the text sent along.
    client.server->send(2, downloadAnswer(1, 0) + downloadAnswer(2, 1, "Asset not found"));
    pumpUntil([&] { return refused.isReady(); });
    EXPECT_TRUE(accepted.hasValue());
    EXPECT_EQ(failureText(refused), "Asset not found");
    // A refused download fails its own future and leaves the connection as it was.
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

TEST_F(ClientNodeSyncHandlerTest, AnUndecodableMessageStopsTheConnectionAfterWhatCameBefore)
{
    TestSupport::TraceCapture trace;
    auto download = client.connection->downloadAsset("hash-a", 0, 0.0f);
    // 21 introduces another client's transient node, which the server never sends to a client.
    client.server->send(2, downloadAnswer(1, 0) + WireBuilder().u32(21).bytes() + downloadAnswer(2, 0));
    // The wait is for the answer placed before message 21, which shows that a decoding error does
    // not discard the messages decoded ahead of it.
    pumpUntil([&] { return download.isReady(); });
    EXPECT_TRUE(download.hasValue());
    EXPECT_EQ(client.connection->state(), Korrin::ConnectionFailedPermanent);
    EXPECT_EQ(client.connection->latestErrorString(),
              QStringLiteral("Problem in node sync handler: ActionFactory::addActionsToList # Missing factory"));
    // The 17 in the trace is the connection id that the fixture's handshake assigned. A count of
    // one also shows that the failure is reported once, although another message follows in the
    // same bundle.
    EXPECT_EQ(trace.count("ClientNodeSyncHandler::receiveData # 17 # Caught exception"), 1) << trace.text().constData();
}

TEST_F(ClientNodeSyncHandlerTest, APassEndsAtItsDeadlineAndTheRestWaits)
{
    auto first = client.connection->downloadAsset("hash-a", 0, 0.0f);
    auto second = client.connection->downloadAsset("hash-b", 0, 0.0f);
    // Handing the bundle straight to the handler leaves it queued, so the test alone decides when
    // each pass runs.
    handler().receiveData(2, downloadAnswer(1, 0) + downloadAnswer(2, 0));
    // A default time stamp is a deadline that has already gone by. A pass still performs one
    // action before it looks at the clock, so each call makes progress: here the first download
    // completes and the second stays pending.
    handler().processIncomingMessages(Ferrow::TimeStamp());
    EXPECT_TRUE(first.isReady());
    EXPECT_FALSE(second.isReady());
    EXPECT_TRUE(handler().hasPendingActions());
    handler().processIncomingMessages(Ferrow::TimeStamp());
    EXPECT_TRUE(second.isReady());
    EXPECT_FALSE(handler().hasPendingActions());
}

TEST_F(ClientNodeSyncHandlerTest, OnlyTheNodeSyncStreamIsAccepted)
{
    // Stream 8 is the one the subscription tests use for document requests; handing its index to
    // this handler is a caller's error and throws instead of being traced.
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { handler().receiveData(8, QByteArray()); }),
              "ClientNodeSyncHandler::receiveData # Wrong stream index");
}

TEST_F(ClientNodeSyncHandlerTest, SelectingAWireIdWithoutAReplicaSelectsNone)
{
    // No document was subscribed, so 1000001 names nothing here. The selection falls back to 0,
    // the value for no active document, and does not count as a connection error.
    handler().receiveData(2, WireBuilder().u32(220).u32(1000001).bytes());
    handler().processIncomingMessages(Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp::fromSeconds(5.0));
    EXPECT_EQ(handler().activeWireId(), 0u);
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

struct NodeSyncCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and use only
    // letters, digits and underscores.
    const char* name;
    QByteArray wire;
    // The kind the decoded action must report.
    Korrin::ClientNodeSyncAction::Kind kind;
};

class ClientNodeSyncActionBytes : public ::testing::TestWithParam<NodeSyncCase>
{
};

// The round trip catches a field that is read but not written, or written in another order,
// because the output is compared byte for byte with the input.
TEST_P(ClientNodeSyncActionBytes, DecodeToASelectionAndWriteBackTheSameBytes)
{
    Korrin::ActionFactoryT<Korrin::ClientNodeSyncAction> factory;
    Korrin::registerClientNodeSyncActions(factory);
    const Brisko::BundleCore in(GetParam().wire);
    Korrin::MessageStatistics statistics;
    Korrin::MessageReader reader(in, &statistics, Korrin::kProtocol_3_2_0);
    const auto actions = factory.readActions(reader, 0);
    // The lines below index the first action, so an empty result must stop the test.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->kind(), GetParam().kind);
    Brisko::BundleCore out;
    Korrin::MessageWriter writer(out, &statistics, Korrin::kProtocol_3_2_0);
    actions[0]->writeTo(writer);
    EXPECT_BYTES_EQ(out.bytes(), GetParam().wire);
}

// Messages 220 and 803 are expected as DocumentSelect, and 200, 222, 23 and 26 as DocumentSync. A
// new case needs the exact wire layout of its message, since the same bytes serve as input and as
// expected output.
INSTANTIATE_TEST_SUITE_P(
    Stream2, ClientNodeSyncActionBytes,
    ::testing::Values(NodeSyncCase{"ConnectionActive", WireBuilder().u32(220).u32(1000001).bytes(),
                                   Korrin::ClientNodeSyncAction::DocumentSelect},
                      NodeSyncCase{"AssetDownloadResponse", WireBuilder().u32(803).u32(4).u32(1).str("gone").bytes(),
                                   Korrin::ClientNodeSyncAction::DocumentSelect},
                      NodeSyncCase{"TransactionBegin", WireBuilder().u32(200).u64(9).bytes(),
                                   Korrin::ClientNodeSyncAction::DocumentSync},
                      NodeSyncCase{"DocumentEnd", WireBuilder().u32(222).bytes(), Korrin::ClientNodeSyncAction::DocumentSync},
                      NodeSyncCase{"NodeIntroduce",
                                   WireBuilder().u32(23).str("g-a").u32(3).u32(1).str("node").str("a").bytes(),
                                   Korrin::ClientNodeSyncAction::DocumentSync},
                      NodeSyncCase{"NodeDeleteByGuid", WireBuilder().u32(26).str("g-a").u32(1).bytes(),
                                   Korrin::ClientNodeSyncAction::DocumentSync}),
    [](const ::testing::TestParamInfo<NodeSyncCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST_F(ClientNodeSyncHandlerTest, CloseClosesEveryReplicaOnceAndLaterReplicasAreTaken)
{
    auto& objects = core().objectMap();
    // These references keep the documents alive after the handler lets go of them, so their state
    // can still be read once close() has run.
    std::vector<std::shared_ptr<Korrin::DocumentConnection>> documents;
    std::vector<uint32_t> wireIds;
    client.manager->setElementFactory("canvas", std::make_shared<Korrin::ElementFactory>());
    for (const char* id : {"doc-1", "doc-2", "doc-3", "doc-4"}) {
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType("canvas");
        info->setDocumentId(id);
        wireIds.push_back(objects.getOrAllocateDocumentWireId(info->id(), info));
        documents.push_back(Korrin::DocumentConnection::create(client.connection->core(), info));
    }
    // The fourth document is left out on purpose; it is registered only after close().
    for (size_t i = 0; i < 3; ++i)
        handler().addDocumentConnection(wireIds[i], documents[i]->internal());
    // Selecting one of the registered replicas gives close() an active id to reset. Without it the
    // later check for 0 would pass trivially.
    handler().receiveData(2, WireBuilder().u32(220).u32(wireIds[1]).bytes());
    handler().processIncomingMessages(Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp::fromSeconds(5.0));
    ASSERT_EQ(handler().activeWireId(), wireIds[1]);

    handler().close();
    EXPECT_EQ(handler().activeWireId(), 0u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(documents[i]->state(), Korrin::ConnectionFailedPermanent);
        EXPECT_TRUE(documents[i]->internal()->isCaptureSuspended());
        EXPECT_FALSE(handler().documentConnection(wireIds[i]));
    }
    // close() empties the handler but does not disable it: a replica added afterwards is found
    // under its wire id and is not failed.
    handler().addDocumentConnection(wireIds[3], documents[3]->internal());
    EXPECT_EQ(handler().documentConnection(wireIds[3]), documents[3]->internal());
    EXPECT_EQ(documents[3]->internal()->documentWireId(), wireIds[3]);
    EXPECT_NE(documents[3]->state(), Korrin::ConnectionFailedPermanent);
}

class ClientNodeSyncBacklogTest : public AttributeReplicaTest
{
protected:
    Korrin::ClientNodeSyncHandler& handler() { return *core().nodeSyncHandler(); }
};

// A backlog of bundles is performed message by message in arrival order: a change that came in the same
// bundle as its attribute's introduction, or in a later one, is applied after it, one message per pass
// once the deadline has gone by.
TEST_F(ClientNodeSyncBacklogTest, MessagesOfQueuedBundlesArePerformedOneByOneInArrivalOrder)
{
    // The selection has to come first in the bundle, because the attribute messages after it carry
    // no document id of their own. The 10 in the introduction is the id by which the later changes
    // find the attribute.
    Korrin::MessageDocumentConnectionActive active;
    active.documentWireId = wireId;
    handler().receiveData(2, bundleOf(active, attributeIntroduce(2, 10, "value", int32Bytes(5)),
                                      attributeChange(10, int32Bytes(6))));
    // An empty bundle holds no message and must not cost a pass, or an extra value would show up
    // in the list below.
    handler().receiveData(2, QByteArray());
    handler().receiveData(2, bundleOf(attributeChange(10, int32Bytes(7))));
    const int before = node->value.value();
    std::vector<int> seen;
    while (handler().hasPendingActions()) {
        handler().processIncomingMessages(Ferrow::TimeStamp());
        seen.push_back(node->value.value());
    }
    // Four messages take four passes. The first only selects the document, so the old value is
    // seen once more; the introduction then brings 5 and the two changes bring 6 and 7.
    EXPECT_EQ(seen, (std::vector<int>{before, 5, 6, 7}));
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

// A message that cannot be decoded in a later bundle stops the connection after the bundles before it
// were performed, and the bundles after it are dropped.
TEST_F(ClientNodeSyncBacklogTest, AnUndecodableLaterBundleStopsAfterTheEarlierOnesAndDropsTheRest)
{
    TestSupport::TraceCapture trace;
    Korrin::MessageDocumentConnectionActive active;
    active.documentWireId = wireId;
    handler().receiveData(2, bundleOf(active, attributeIntroduce(2, 10, "value", int32Bytes(5))));
    handler().receiveData(2, bundleOf(attributeChange(10, int32Bytes(6))) + WireBuilder().u32(21).bytes());
    handler().receiveData(2, bundleOf(attributeChange(10, int32Bytes(7))));
    // With a minute to spare, the deadline cannot be what ends this pass; only the undecodable
    // message can.
    handler().processIncomingMessages(Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp::fromSeconds(60.0));
    // The 6 stands in the same bundle as message 21 but ahead of it, so it is applied. The 7 came
    // in the bundle after and is dropped, which also leaves nothing pending.
    EXPECT_EQ(node->value.value(), 6);
    EXPECT_FALSE(handler().hasPendingActions());
    EXPECT_EQ(client.connection->state(), Korrin::ConnectionFailedPermanent);
    EXPECT_EQ(trace.count("ClientNodeSyncHandler::receiveData # 17 # Caught exception"), 1) << trace.text().constData();
}

} // namespace
