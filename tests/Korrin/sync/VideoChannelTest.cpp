#include "SyncServerFixture.h"

#include "support/WireBuilder.h"

#include "video/ServerVideoStreamHandler.h"

using namespace Korrin;
using TestSupport::WireBuilder;
using TestSupport::waitFor;

namespace {

constexpr int kVideoStream = 6;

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

} // namespace
