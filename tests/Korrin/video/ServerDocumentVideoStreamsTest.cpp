/*
 * Runs the relay against fake client connections and checks how one node's video gets from the
 * client that streams it to the clients that ask for it. Each test joins clients to a Document,
 * sends messages through a client's peer and judges the relay by what the peers recorded, by its
 * own state or by its log lines. The relay handles messages asynchronously, so tests wait for a
 * visible effect, such as a start arriving at another client, before they build on it. Frames are
 * real encoded pictures, because the relay decodes what the streamer pushes before it answers any
 * receiver.
 */
#include "support/video/VideoPeers.h"

#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "video/MessageVideoStreamException.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"
#include "video/MessageWebRTCProducerAvailable.h"
#include "video/MessageWebRTCSignaling.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"
#include "video/VideoDecoder.h"
#include "video/VideoEncoder.h"

#include "support/SyntheticVideo.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

using namespace Korrin;
using namespace VideoPeers;
using TestSupport::waitFor;

// Works for any message type that has these three members. The WebRTC messages are filled by hand
// in their test because they carry no request number.
template <typename M>
M videoMessage(uint32_t wireId, const QByteArray& nodeId, uint32_t requestNumber = 0)
{
    M message;
    message.documentWireId = wireId;
    message.nodeId = nodeId;
    message.requestNumber = requestNumber;
    return message;
}

// GoogleTest makes a new fixture object for each test, so documents, connections and relay state
// never carry over from one test to the next.
class ServerRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_shared<Document>();
        executor = std::make_shared<MainThreadExecutor>();
        driver = std::make_unique<MainThreadExecutorDriver>(executor);
        // Comes last because it takes both the document and the executor made above.
        relay = std::make_shared<ServerDocumentVideoStreams>(document, executor);
    }

    // The last argument is 100 plus the connection id, so connection 2 passes 102. No two clients
    // of a test share that number, and it cannot be mistaken for a connection id.
    ServerClient join(uint32_t connectionId) { return joinDocument(*document, relay, connectionId, 100 + connectionId); }

    // Like the helpers below, this only sends. It returns before the relay has necessarily handled
    // the message, so a caller that needs the stream registered must wait for an effect of it.
    void start(ServerClient& client, const QByteArray& nodeId, const QByteArray& name = "Camera")
    {
        auto message = videoMessage<MessageVideoStreamStart>(client.wireId, nodeId);
        message.displayName = name;
        client.peer->send(message);
    }
    void request(ServerClient& client, const QByteArray& nodeId, uint32_t number)
    {
        client.peer->send(videoMessage<MessageVideoStreamRequestFrame>(client.wireId, nodeId, number));
    }
    // The number is the streamer's statement of which request it answers. Receivers do not see it:
    // their copy carries the number they asked with themselves.
    void push(ServerClient& client, const QByteArray& nodeId, const QByteArray& packet, uint32_t number)
    {
        auto message = videoMessage<MessageVideoStreamPacket>(client.wireId, nodeId, number);
        message.packet = packet;
        client.peer->send(message);
    }
    // The request number of the message stays 0; a request that the error answers is named by the
    // code, as the warning test does with 7.
    void exception(ServerClient& client, const QByteArray& nodeId, VideoStreamException::ErrorSeverity severity,
                   uint32_t code)
    {
        auto message = videoMessage<MessageVideoStreamException>(client.wireId, nodeId);
        message.severity = severity;
        message.code = code;
        message.message = QStringLiteral("camera hiccup");
        client.peer->send(message);
    }
    // Makes a new encoder for each call, so the packet is the first of its sequence and therefore
    // a key frame. It decodes without earlier packets, whatever was pushed before it.
    QByteArray framePacket(int width, int height, int frame, int gopSize = 1)
    {
        VideoEncoder encoder(width, height, VideoEncoder::Params{gopSize});
        return encoder.encodeYUV420p(TestSupport::makePatternImage(width, height, frame));
    }

    // Members are destroyed in reverse order of declaration: the fixture lets go of the relay
    // first, then the driver, the executor and the document.
    std::shared_ptr<Document> document;
    std::shared_ptr<MainThreadExecutor> executor;
    std::unique_ptr<MainThreadExecutorDriver> driver;
    std::shared_ptr<ServerDocumentVideoStreams> relay;
};

TEST_F(ServerRelay, OneStreamerTwoReceiversGetTheirOwnFramesFromOneRequest)
{
    auto streamer = join(1);
    auto first = join(2);
    auto second = join(3);
    start(streamer, "cam");
    // A start seen by both receivers also shows that the relay has accepted the streamer, so the
    // requests below find a live stream.
    ASSERT_TRUE(waitFor([&] { return first.peer->count(MESSAGE_VIDEO_STREAM_START) == 1
                                  && second.peer->count(MESSAGE_VIDEO_STREAM_START) == 1; }));
    EXPECT_EQ(first.peer->received<MessageVideoStreamStart>(MESSAGE_VIDEO_STREAM_START)[0].displayName, "Camera");
    // The relay readdresses the message: each receiver gets its own wire id for the document, not
    // the streamer's.
    EXPECT_EQ(first.peer->received<MessageVideoStreamStart>(MESSAGE_VIDEO_STREAM_START)[0].documentWireId, first.wireId);
    EXPECT_EQ(streamer.peer->total(), 0);

    request(first, "cam", 1);
    request(second, "cam", 5);
    // The request with number 5 arrives while the one with number 1 is still open, so it is held
    // and not passed on. The streamer sees a single request.
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    const auto asked = streamer.peer->received<MessageVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME);
    EXPECT_EQ(asked[0].requestNumber, 1u);
    EXPECT_EQ(asked[0].documentWireId, streamer.wireId);

    // One packet closes both open requests. The streamer numbers it 1, yet the second receiver
    // must get its copy numbered 5.
    push(streamer, "cam", framePacket(160, 120, 3), 1);
    ASSERT_TRUE(waitFor([&] { return first.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1
                                  && second.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1; }));
    const auto source = TestSupport::makePatternImage(160, 120, 3);
    for (auto* client : {&first, &second}) {
        const auto packet = client->peer->received<MessageVideoStreamPacket>(MESSAGE_VIDEO_STREAM_PACKET)[0];
        EXPECT_EQ(packet.requestNumber, client == &first ? 1u : 5u);
        EXPECT_EQ(packet.documentWireId, client->wireId);
        // A new decoder for each client has no earlier frames to build on, so the first packet a
        // receiver gets must be decodable alone.
        VideoDecoder decoder;
        const auto image = decoder.decodeYUV420p(packet.packet);
        ASSERT_TRUE(image);
        // The picture has been through lossy compression both at the streamer and in the relay, so
        // it is compared by its mean error and not byte for byte.
        EXPECT_LT(TestSupport::meanAbsoluteDifference(*source, *image).luma, 4.0);
    }
    // Checked after both deliveries, so it covers the whole exchange: the held request never led
    // to a frame request of its own.
    EXPECT_EQ(streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME), 1);

    // The next request asks the streamer again.
    request(second, "cam", 6);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 2; }));
    EXPECT_EQ(streamer.peer->received<MessageVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME)[1].requestNumber, 6u);
}

TEST_F(ServerRelay, SecondStreamerOfANodeIsRefusedAndTheFirstGoesOn)
{
    auto streamer = join(1);
    auto other = join(2);
    auto watcher = join(3);
    start(streamer, "cam");
    // Without this wait the two starts, sent over different connections, could be handled in
    // either order and the refusal could go to the wrong client.
    ASSERT_TRUE(waitFor([&] { return watcher.peer->count(MESSAGE_VIDEO_STREAM_START) == 1; }));
    start(other, "cam");
    ASSERT_TRUE(waitFor([&] { return other.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    const auto refused = other.peer->received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(refused.severity, VideoStreamException::FATAL);
    EXPECT_EQ(refused.message, QStringLiteral("Node already have a streamer"));
    // A start has no request to refer to, so the code is 0, unlike the refusals of packets and
    // frame requests in the next test.
    EXPECT_EQ(refused.code, 0u);

    // The streamer starting again changes nothing either.
    start(streamer, "cam");
    request(watcher, "cam", 1);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    EXPECT_EQ(watcher.peer->count(MESSAGE_VIDEO_STREAM_START), 1);
    // The one message is the frame request itself, so the repeated start brought the streamer no
    // exception. The watcher's count above shows that it was not announced twice either.
    EXPECT_EQ(streamer.peer->total(), 1);
    EXPECT_TRUE(relay->isStreaming("cam"));
}

TEST_F(ServerRelay, RefusedPacketsAndRequestsAnswerWithTheirOwnNumber)
{
    auto streamer = join(1);
    auto intruder = join(2);
    start(streamer, "cam");
    push(intruder, "cam", framePacket(64, 48, 0), 9);
    ASSERT_TRUE(waitFor([&] { return intruder.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    auto answer = intruder.peer->received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(answer.message, QStringLiteral("Connection is not registered as streamer for the node"));
    // The code repeats the request number of the refused packet, which lets the sender match the
    // answer to what it sent.
    EXPECT_EQ(answer.code, 9u);
    EXPECT_EQ(answer.severity, VideoStreamException::FATAL);

    // A stop from anyone but the streamer is refused.
    intruder.peer->send(videoMessage<MessageVideoStreamStop>(intruder.wireId, "cam"));
    streamer.peer->send(videoMessage<MessageVideoStreamStop>(streamer.wireId, "cam"));
    // The intruder never asked for a frame and still gets the stop, so a stop goes to clients of
    // the document whether or not they receive the stream.
    ASSERT_TRUE(waitFor([&] { return intruder.peer->count(MESSAGE_VIDEO_STREAM_STOP) == 1; }));
    // The stream ends on the node's worker, behind the frames already queued there.
    ASSERT_TRUE(waitFor([&] { return !relay->isStreaming("cam"); }));

    request(intruder, "cam", 4);
    // The two exceptions are the one for the packet and the one for this request. The refused stop
    // in between sent the intruder nothing, which is why index 1 is the answer to request 4.
    ASSERT_TRUE(waitFor([&] { return intruder.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 2; }));
    answer = intruder.peer->received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[1];
    EXPECT_EQ(answer.message, QStringLiteral("Node has no alive stremer"));
    EXPECT_EQ(answer.code, 4u);

    // A node nobody ever announced: logged, answered with nothing.
    TestSupport::TraceCapture trace;
    request(intruder, "never", 5);
    push(intruder, "never", framePacket(64, 48, 0), 6);
    // The push follows the request on the same connection, so once its line is logged the request
    // has been dealt with too and the checks below need no wait of their own.
    ASSERT_TRUE(waitFor([&] { return trace.count("Requested to push frame to the unknown node never") > 0; }));
    EXPECT_EQ(trace.count("Requested to pull frame from the unknown node never"), 1);
    EXPECT_EQ(intruder.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION), 2);
}

TEST_F(ServerRelay, UndecodablePacketAnswersNobodyAndTheNextRequestAsksAgain)
{
    auto streamer = join(1);
    auto watcher = join(2);
    start(streamer, "cam");
    request(watcher, "cam", 1);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    TestSupport::TraceCapture trace;
    push(streamer, "cam", QByteArray("not a vp8 frame at all"), 1);
    ASSERT_TRUE(waitFor([&] { return trace.count("Got nullptr instead of decoded frame. Drop all pending frame requests") > 0; }));
    // An empty packet takes the same path as a garbled one, even though the first failure has
    // already dropped the open request.
    push(streamer, "cam", QByteArray(), 1);
    ASSERT_TRUE(waitFor([&] { return trace.count("Got nullptr instead of decoded frame") == 2; }));
    request(watcher, "cam", 2);
    // This second frame request proves the drop. Had request 1 still been open, request 2 would
    // have been held behind it and the streamer would have heard nothing.
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 2; }));
    push(streamer, "cam", framePacket(64, 48, 0), 2);
    ASSERT_TRUE(waitFor([&] { return watcher.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1; }));
    // The only packet delivered answers request 2; request 1 is never answered.
    EXPECT_EQ(watcher.peer->received<MessageVideoStreamPacket>(MESSAGE_VIDEO_STREAM_PACKET)[0].requestNumber, 2u);
}

TEST_F(ServerRelay, FrameSizeChangeGivesTheReceiverANewEncoder)
{
    auto streamer = join(1);
    auto watcher = join(2);
    start(streamer, "cam");
    int answered = 0;
    // The counter drives both the request numbers and the expected totals: the 64x48 round uses
    // request 1 and expects one packet, the 96x64 round uses request 2 and expects two.
    for (auto [width, height] : {std::pair{64, 48}, std::pair{96, 64}}) {
        request(watcher, "cam", uint32_t(answered + 1));
        ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == answered + 1; }));
        push(streamer, "cam", framePacket(width, height, 0), uint32_t(answered + 1));
        ++answered;
        ASSERT_TRUE(waitFor([&] { return watcher.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == answered; }));
        // A new decoder knows no earlier frame, so the first packet after the size change has to
        // be a key frame of the new size. Reusing one decoder would not show that.
        VideoDecoder fresh;
        const auto image = fresh.decodeYUV420p(
            watcher.peer->received<MessageVideoStreamPacket>(MESSAGE_VIDEO_STREAM_PACKET).back().packet);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), width);
        EXPECT_EQ(image->height(), height);
    }
}

TEST_F(ServerRelay, StreamerLeavingMidStreamStopsTheNodeForEveryone)
{
    auto streamer = join(1);
    auto first = join(2);
    auto second = join(3);
    start(streamer, "cam");
    request(first, "cam", 1);
    request(second, "cam", 1);
    // Both requests carry the number 1 but come from different clients; the streamer is asked once
    // for the two of them.
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    push(streamer, "cam", framePacket(64, 48, 0), 1);
    ASSERT_TRUE(waitFor([&] { return second.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1; }));
    // Leaves a request open at the moment the streamer goes, which is the case this test is about.
    request(first, "cam", 2);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 2; }));

    // A weak pointer watches the object without keeping it alive. It is expired below only if
    // leaving released every strong reference, including any the relay held.
    std::weak_ptr<ServerDocumentConnectionVideoStreams> gone = streamer.streams;
    leaveDocument(*document, relay, streamer);
    EXPECT_TRUE(gone.expired());
    // Leaving removes the node's entry altogether, whereas a stop keeps the entry and only ends
    // the streaming.
    EXPECT_EQ(relay->streamingStateCount(), 0u);
    ASSERT_TRUE(waitFor([&] { return first.peer->count(MESSAGE_VIDEO_STREAM_STOP) == 1
                                  && second.peer->count(MESSAGE_VIDEO_STREAM_STOP) == 1; }));
    // The waiting request is dropped; a later one finds no entry and is answered with nothing.
    TestSupport::TraceCapture trace;
    request(first, "cam", 3);
    ASSERT_TRUE(waitFor([&] { return trace.count("Requested to pull frame from the unknown node cam") > 0; }));
    // Lets work still queued on the executor run first, so that a late answer would show up in the
    // two counts below.
    executor->drain();
    // The one packet is the frame delivered before the streamer left. Requests 2 and 3 add neither
    // a packet nor an exception.
    EXPECT_EQ(first.peer->count(MESSAGE_VIDEO_STREAM_PACKET), 1);
    EXPECT_EQ(first.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION), 0);
}

TEST_F(ServerRelay, StreamerThatVanishesWithoutLeavingIsSeenAsGone)
{
    auto streamer = join(1);
    auto watcher = join(2);
    start(streamer, "cam");
    ASSERT_TRUE(waitFor([&] { return watcher.peer->count(MESSAGE_VIDEO_STREAM_START) == 1; }));
    // Takes the streamer away by hand: the document's entry, the connection's documents and the
    // test's own pointer all go, and leaveDocument is not called. The relay gets no notice and can
    // only find out when it next looks for the streamer. The first entry is the streamer's because
    // it joined first.
    document->connections.erase(document->connections.begin());
    streamer.connection->documents.clear();
    streamer.streams.reset();

    request(watcher, "cam", 8);
    ASSERT_TRUE(waitFor([&] { return watcher.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    EXPECT_EQ(watcher.peer->received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0].message,
              QStringLiteral("Node has no alive stremer"));
    // The next departure collects the node and ends its worker.
    leaveDocument(*document, relay, watcher);
    EXPECT_EQ(relay->streamingStateCount(), 0u);
}

TEST_F(ServerRelay, ReceiverLeavingLeavesTheOthersStreaming)
{
    auto streamer = join(1);
    auto leaving = join(2);
    auto staying = join(3);
    start(streamer, "cam");
    request(leaving, "cam", 1);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    leaveDocument(*document, relay, leaving);
    // The entry stays because the client that left was a receiver, not the node's streamer.
    EXPECT_EQ(relay->streamingStateCount(), 1u);
    request(staying, "cam", 7);
    // The packet answers request 1, whose sender has gone. The staying client still gets the
    // frame, under its own number 7.
    push(streamer, "cam", framePacket(64, 48, 1), 1);
    ASSERT_TRUE(waitFor([&] { return staying.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1; }));
    EXPECT_EQ(staying.peer->received<MessageVideoStreamPacket>(MESSAGE_VIDEO_STREAM_PACKET)[0].requestNumber, 7u);
    EXPECT_EQ(leaving.peer->count(MESSAGE_VIDEO_STREAM_PACKET), 0);
}

TEST_F(ServerRelay, NewSubscriberLearnsOfStreamingNodesInNodeOrder)
{
    auto streamer = join(1);
    start(streamer, "b-node", "B");
    start(streamer, "a-node", "A");
    start(streamer, "c-node", "C");
    streamer.peer->send(videoMessage<MessageVideoStreamStop>(streamer.wireId, "c-node"));
    // A node that has not started yet is not streaming either, so the second condition alone could
    // hold too early. The count of three shows that the relay has seen the start of c-node, and
    // that a stopped node keeps its entry.
    ASSERT_TRUE(waitFor([&] { return relay->streamingStateCount() == 3 && !relay->isStreaming("c-node"); }));
    auto late = join(2);
    // Joining alone announces nothing; the two starts expected below come from this call.
    relay->notifyConnectionOnAvailableStreams(late.streams);
    ASSERT_TRUE(waitFor([&] { return late.peer->count(MESSAGE_VIDEO_STREAM_START) == 2; }));
    const auto starts = late.peer->received<MessageVideoStreamStart>(MESSAGE_VIDEO_STREAM_START);
    // The streamer started b-node before a-node, so this order comes from the node ids and not
    // from the order of the starts.
    EXPECT_EQ(starts[0].nodeId, "a-node");
    EXPECT_EQ(starts[0].displayName, "A");
    EXPECT_EQ(starts[1].nodeId, "b-node");
}

TEST_F(ServerRelay, StreamerWarningReachesReceiversAndDropsTheRequestsItAnswers)
{
    auto streamer = join(1);
    auto first = join(2);
    auto second = join(3);
    start(streamer, "cam");
    request(first, "cam", 1);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    push(streamer, "cam", framePacket(64, 48, 0), 1);
    // This packet is what sets the two receivers apart: first has been served by the stream, while
    // second will only have asked when the warning comes.
    ASSERT_TRUE(waitFor([&] { return first.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1; }));

    request(first, "cam", 7);
    request(second, "cam", 3);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 2; }));
    // The code 7 picks the request to give up. The request numbered 7 is dropped, the one numbered
    // 3 stays open, and the relay asks the streamer again on its behalf, which makes the third
    // frame request.
    exception(streamer, "cam", VideoStreamException::WARNING, 7);
    ASSERT_TRUE(waitFor([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 3; }));
    EXPECT_EQ(streamer.peer->received<MessageVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME)[2].requestNumber, 3u);
    // Only the registered receiver (first) is told.
    ASSERT_TRUE(waitFor([&] { return first.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    const auto told = first.peer->received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(told.severity, VideoStreamException::WARNING);
    EXPECT_EQ(told.code, 7u);
    EXPECT_EQ(told.message, QStringLiteral("camera hiccup"));
    EXPECT_EQ(second.peer->count(MESSAGE_VIDEO_STREAM_EXCEPTION), 0);

    push(streamer, "cam", framePacket(64, 48, 1), 3);
    ASSERT_TRUE(waitFor([&] { return second.peer->count(MESSAGE_VIDEO_STREAM_PACKET) == 1; }));
    // Still the packet from the beginning: with request 7 dropped, the frame pushed for request 3
    // goes to second alone.
    EXPECT_EQ(first.peer->count(MESSAGE_VIDEO_STREAM_PACKET), 1);

    // A fatal error from the streamer stops the stream like a stop.
    exception(streamer, "cam", VideoStreamException::FATAL, 0);
    ASSERT_TRUE(waitFor([&] { return second.peer->count(MESSAGE_VIDEO_STREAM_STOP) == 1; }));
    // Needs its own wait because the stop can reach receivers before the node's worker has ended
    // the stream.
    EXPECT_TRUE(waitFor([&] { return !relay->isStreaming("cam"); }));
}

TEST_F(ServerRelay, RestartByAnotherClientReusesTheEntry)
{
    auto first = join(1);
    auto second = join(2);
    auto watcher = join(3);
    start(first, "cam");
    first.peer->send(videoMessage<MessageVideoStreamStop>(first.wireId, "cam"));
    start(second, "cam", "Second");
    // One start for each streamer, so by now the second client is the one streaming the node.
    ASSERT_TRUE(waitFor([&] { return watcher.peer->count(MESSAGE_VIDEO_STREAM_START) == 2; }));
    EXPECT_EQ(relay->streamingStateCount(), 1u);
    request(watcher, "cam", 1);
    ASSERT_TRUE(waitFor([&] { return second.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 1; }));
    // Frame requests go to the current streamer only, even though the first one is still joined to
    // the document.
    EXPECT_EQ(first.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME), 0);
}

TEST_F(ServerRelay, EncoderGopSizeComesFromTheSettings)
{
    EXPECT_EQ(relay->encoderParams().gopSize, 1);
    document->settings.setVideoStreamEncoderGopSize(12);
    // A relay made after the change picks up 12. Nothing is asserted about how the existing relay
    // reacts to the new setting.
    ServerDocumentVideoStreams other(document, executor);
    EXPECT_EQ(other.encoderParams().gopSize, 12);
    EXPECT_EQ(other.hostId(), "doc-1");
}

TEST_F(ServerRelay, WebRTCMessagesFromClientsChangeNothing)
{
    auto client = join(1);
    auto other = join(2);
    TestSupport::TraceCapture trace;
    MessageWebRTCSignaling signaling;
    signaling.documentWireId = client.wireId;
    signaling.payload = "{\"offer\":1}";
    client.peer->send(signaling);
    MessageWebRTCProducerAvailable available;
    available.documentWireId = client.wireId;
    available.nodeId = "cam";
    client.peer->send(available);
    ASSERT_TRUE(waitFor([&] { return trace.count("No signalling relay for the document doc-1") > 0; }));
    // The log line above belongs to the signaling message; the producer message sent after it may
    // still be queued. An empty queue is needed before silence towards both clients means
    // anything.
    ASSERT_TRUE(waitFor([&] { return client.handler->queuedActionCount() == 0; }));
    EXPECT_EQ(client.peer->total(), 0);
    EXPECT_EQ(other.peer->total(), 0);
    EXPECT_FALSE(relay->isWebRTCStream("cam"));

    relay->broadcastWebRTCProducerAvailable("cam", "peer", "prod", "video");
    relay->sendWebRTCSignalingResponseToConnection(2, 77, "answer");
    // The broadcast gives each client one message and the response goes to connection 2 alone, so
    // the totals are two and one.
    ASSERT_TRUE(waitFor([&] { return other.peer->total() == 2 && client.peer->total() == 1; }));
    EXPECT_TRUE(relay->isWebRTCStream("cam"));
    // The closing is checked without a wait, so the node's WebRTC mark has to be gone when this
    // call returns.
    relay->broadcastWebRTCProducerClosed("cam", "peer", "prod");
    EXPECT_FALSE(relay->isWebRTCStream("cam"));
}

} // namespace
