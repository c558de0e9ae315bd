#include "SyncServerFixture.h"

#include "support/WireBuilder.h"

#include "server/ServerDocumentVideoAdapter.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerVideoStreamHandler.h"

using namespace Korrin;
using TestSupport::WireBuilder;
using TestSupport::waitFor;

namespace {

constexpr int kVideoStream = 6;

// A video start of a node for a document wire id, in the channel's field order.
QByteArray videoStart(uint32_t wireId, const QByteArray& nodeId, const QByteArray& displayName)
{
    return WireBuilder().u32(600).u32(wireId).str(nodeId).u32(0).str(displayName).bytes();
}

// A video stop for a document wire id, in the channel's field order.
QByteArray videoStop(uint32_t wireId)
{
    return WireBuilder().u32(601).u32(wireId).str("node").u32(0).bytes();
}

class VideoChannelTest : public SyncServerFixture
{
};

// Video messages for a document the client never subscribed, or one without video, are dropped and the
// connection goes on; a bundle that fails to decode ends the whole client connection.
TEST_F(VideoChannelTest, UnknownDocumentsAreDroppedAndABrokenBundleEndsTheConnection)
{
    std::unique_ptr<Client> client = logIn(Transport::Tcp);
    const auto connection = this->connection();
    ASSERT_TRUE(connection->videoHandler());
    EXPECT_EQ(connection->transport()->receiver(kVideoStream), connection->videoHandler().get());
    subscribe(*connection, makeDocument("doc-v"), 4);

    EXPECT_FALSE(connection->findDocumentVideoStreams(9).documentFound);
    const auto lookup = connection->findDocumentVideoStreams(4);
    EXPECT_TRUE(lookup.documentFound);
    EXPECT_FALSE(lookup.streams);

    client->send(kVideoStream, videoStop(9) + videoStop(4));
    client->send(kVideoStream, WireBuilder().u32(999).bytes());
    ASSERT_TRUE(client->waitForMessage(0, MESSAGE_CONNECTION_SHUTDOWN));
    EXPECT_EQ(client->messages(0).back().text,
              QStringLiteral("Early problem in video handler: ActionFactory::addActionsToList # Missing factory"));
    EXPECT_TRUE(connection->isFinished());
    EXPECT_TRUE(waitFor([&] { return server->connections().empty(); }));
}

// Subscribed clients' connections make no video channel until one is used. The first bundle a client sends on the
// stream makes its channel, which then receives the stream; the first message the relay sends to a client that
// never sent video makes that client's channel, and the message reaches it under its own wire id.
TEST_F(VideoChannelTest, AConnectionsChannelIsMadeByTheFirstVideoMessageEitherWay)
{
    services->documentVideoStreams = ServerDocumentVideoAdapter::relayFactory(server);
    std::unique_ptr<Client> streamer = logIn(Transport::Tcp);
    std::unique_ptr<Client> viewer = logIn(Transport::Tcp);
    const auto streaming = connection(0);
    const auto viewing = connection(1);
    ASSERT_TRUE(streaming && viewing);
    const auto document = makeDocument("doc-v");
    document->rootNode()->addChildNode(node(*document, "cam"), false);
    const auto streamingDocument = subscribe(*streaming, document, 4);
    const auto viewingDocument = subscribe(*viewing, document, 5);
    ASSERT_TRUE(streamingDocument->videoStreams() && viewingDocument->videoStreams());
    for (const auto& link : {streaming, viewing}) {
        EXPECT_FALSE(link->existingVideoHandler());
        EXPECT_EQ(link->transport()->receiver(kVideoStream), link.get());
    }

    streamer->send(kVideoStream, videoStart(4, "guid-cam", "Camera"));
    ASSERT_TRUE(viewer->waitForMessage(kVideoStream, MESSAGE_VIDEO_STREAM_START));
    for (const auto& link : {streaming, viewing}) {
        ASSERT_TRUE(link->existingVideoHandler());
        EXPECT_EQ(link->transport()->receiver(kVideoStream), link->existingVideoHandler().get());
        EXPECT_EQ(link->videoHandler(), link->existingVideoHandler());
    }
    const std::vector<Client::Message> started = viewer->messages(kVideoStream);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().wireId, 5u);
    EXPECT_TRUE(streamer->messages(kVideoStream).empty());
    EXPECT_EQ(viewingDocument->videoStreams()->connectionId(), viewing->connectionId());

    // The streamer's own channel took the stop: the viewer learns of it.
    streamer->send(kVideoStream, WireBuilder().u32(601).u32(4).str("guid-cam").u32(0).bytes());
    EXPECT_TRUE(viewer->waitForMessage(kVideoStream, MESSAGE_VIDEO_STREAM_STOP));
    EXPECT_FALSE(streaming->isFinished());
    EXPECT_FALSE(viewing->isFinished());
}

} // namespace
