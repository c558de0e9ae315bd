// The client connection's video channel (stream 6) against a scripted server: messages reach the video
// streams of the subscribed document their wire id names; others are dropped; a broken bundle stops
// the connection.
#include "ClientTestSupport.h"

#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageNodeIntroduce.h"
#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/VideoStreamCreator.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"
#include "support/video/PatternSource.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

constexpr uint32_t kWireId = 1000001;

Korrin::MessageVideoStreamStart startOf(uint32_t wireId, const QByteArray& nodeId, const QByteArray& name)
{
    Korrin::MessageVideoStreamStart message;
    message.documentWireId = wireId;
    message.nodeId = nodeId;
    message.displayName = name;
    return message;
}

class ClientVideoChannel : public HandshakenClientTest
{
protected:
    // Subscribes "doc-1" and receives its root, the way the server sends a document.
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        const auto info = canvasInfo();
        auto future = client.connection->subscribeDocument(info);
        pump();
        ASSERT_TRUE(client.server->waitForBundles(8, 1));
        Korrin::MessageDocumentSubscribeResponse answer;
        answer.documentId = "doc-1";
        answer.result = Korrin::MessageDocumentSubscribeResponse::Subscribed;
        client.server->send(8, bundleOf(answer));
        Korrin::MessageDocumentConnectionActive active;
        active.documentWireId = kWireId;
        Korrin::MessageNodeIntroduce root;
        root.type = Korrin::MESSAGE_NODE_INTRODUCE_ROOT;
        root.guid = "g-root";
        root.wireId = 1;
        root.typeName = "node";
        root.name = "root";
        client.server->send(2, bundleOf(active, Korrin::MessageDocumentBegin(), root, Korrin::MessageDocumentEnd()));
        pumpUntil([&] { return future.isReady(); });
        ASSERT_TRUE(future.hasValue());
        document = future.value();
        ASSERT_TRUE(document->videoStreams());
    }

    std::shared_ptr<Korrin::DocumentConnection> document;
};

TEST_F(ClientVideoChannel, TheDocumentsVideoStreamsSendAndReceiveUnderItsWireId)
{
    const auto streams = document->videoStreams();
    // The replica has sent nothing of its own: its video streams know the wire id from the start.
    streams->setVideoStreamCreator("mine", std::make_shared<VideoPeers::PatternSource>(8, 8));
    ASSERT_TRUE(client.server->waitForBundles(6, 1));
    EXPECT_BYTES_EQ(client.server->receivedOn(6)[0], bundleOf(startOf(kWireId, "mine", "Pattern camera")));

    std::vector<QByteArray> started;
    streams->eventAddListener("stream-started", nullptr, Ostrel::Node::SYNCHRONOUS,
                              [&](const Ferrow::BinaryData& data) {
                                  Ferrow::BinaryData copy(data);
                                  started.push_back(copy.readString());
                              });
    client.server->send(6, bundleOf(startOf(kWireId, "cam", "Camera")));
    pumpUntil([&] { return !started.empty(); });
    EXPECT_EQ(started, std::vector<QByteArray>{"cam"});
    EXPECT_EQ(streams->remoteVideoStreamsList(), std::vector<QByteArray>{"cam"});

    const auto receiver = streams->subscribeForVideoStream("cam");
    ASSERT_TRUE(receiver);
    auto frame = receiver->produceFrame();
    ASSERT_TRUE(client.server->waitForBundles(6, 2));
    Korrin::MessageVideoStreamRequestFrame request;
    request.documentWireId = kWireId;
    request.nodeId = "cam";
    request.requestNumber = 1;
    EXPECT_BYTES_EQ(client.server->receivedOn(6)[1], bundleOf(request));
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

TEST_F(ClientVideoChannel, MessagesForAWireIdWithoutDocumentAreDroppedAndTheConnectionGoesOn)
{
    TestSupport::TraceCapture trace;
    client.server->send(6, bundleOf(startOf(999, "cam", "Camera"), startOf(kWireId, "cam", "Camera")));
    pumpUntil([&] { return document->videoStreams()->nodeState("cam") == Korrin::ClientDocumentConnectionVideoStreams::INACTIVE; });
    EXPECT_EQ(trace.count("ClientVideoStreamHandler::documentVideoStreamsByWireId Can't get document connection for "
                          "document with wire id 999"),
              1);
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

TEST_F(ClientVideoChannel, ABrokenVideoBundleStopsTheConnection)
{
    // A stream start whose node id runs past the end of the bundle.
    client.server->send(6, TestSupport::WireBuilder().u32(600).u32(kWireId).u32(64).bytes());
    pumpUntil([&] { return client.connection->state() == Korrin::ConnectionFailedPermanent; });
    EXPECT_EQ(client.connection->latestErrorFlags().value(), 0x100u);
    EXPECT_TRUE(client.connection->latestErrorString().startsWith(QStringLiteral("Early problem in video handler")))
        << client.connection->latestErrorString().toStdString();
}

} // namespace
