/*
 * Exercises the client side of the document video channel: streaming a local source, watching
 * remote streams, WebRTC signalling and the frame receiver. ClientStreams puts one Client opposite
 * a scripted server peer, Receiver drives a VideoStreamReceiver directly, and EndToEnd joins three
 * clients through the server's relay. Arriving messages are handled when a test pumps the channel,
 * which also runs the main thread executor, so a test sends, pumps until a condition holds, then
 * checks state. What the client sends can be awaited without pumping.
 */
#include "support/video/PatternSource.h"
#include "support/video/VideoPeers.h"

#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/ClientVideoStreamHandler.h"
#include "video/MessageVideoStreamException.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"
#include "video/MessageWebRTCProducerAvailable.h"
#include "video/MessageWebRTCProducerClosed.h"
#include "video/MessageWebRTCSignaling.h"
#include "video/MessageWebRTCSignalingResponse.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/VideoDecoder.h"
#include "video/VideoEncoder.h"
#include "video/VideoStreamException.h"
#include "video/VideoStreamReceiver.h"
#include "video/WebRTCSignalingClient.h"

#include "ferrow/BinaryData.h"
#include "ferrow/BGThreadExecutor.h"

#include "support/SyntheticVideo.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <string>

namespace {

using namespace Korrin;
using namespace VideoPeers;
using TestSupport::waitFor;
using Frame = std::shared_ptr<Ferrow::VideoImage>;

// Stands in for the client's connection as the handler's host. It resolves document wire ids to
// streams through a map that the tests fill, and it records error texts instead of ending
// anything, so a test can assert that no error was reported.
class ClientConnection : public VideoStreamHandlerHost<ClientDocumentConnectionVideoStreams>
{
public:
    void stopAfterError(const QString& text) override { stopTexts.push_back(text); }
    Lookup findDocumentVideoStreams(uint32_t documentWireId) override
    {
        Lookup lookup;
        lookup.documentClass = "DocumentConnection";
        if (const auto it = documents.find(documentWireId); it != documents.end()) {
            // Set together with the streams, so a wire id without a map entry is not reported as a
            // found document.
            lookup.documentFound = true;
            lookup.streams = it->second;
        }
        return lookup;
    }
    std::map<uint32_t, std::shared_ptr<ClientDocumentConnectionVideoStreams>> documents;
    std::vector<QString> stopTexts;
};

// One in-process client of a document: its channel and its document video streams.
struct Client
{
    std::shared_ptr<ClientConnection> connection = std::make_shared<ClientConnection>();
    std::shared_ptr<ClientVideoStreamHandler> handler;
    std::shared_ptr<ClientDocumentConnectionVideoStreams> streams;
    std::vector<std::string> events;

    Client(Transport transport, uint32_t connectionId, uint32_t wireId,
           const std::shared_ptr<Futures::Executor>& mainThreadExecutor)
    {
        // The handler needs the connection as its host and the streams need the handler, so the
        // three are made in this order. The streams are entered in the map last, once they have
        // their wire id.
        handler = std::make_shared<ClientVideoStreamHandler>(transport, 0, connectionId, connection);
        streams = std::make_shared<ClientDocumentConnectionVideoStreams>(handler, mainThreadExecutor,
                                                                         Ferrow::BGThreadExecutor::instance());
        streams->setDocumentWireId(wireId);
        // Messages carry the wire id alone, so without this entry the handler's lookup could not
        // reach the streams.
        connection->documents[wireId] = streams;
        for (const char* name : {"stream-started", "stream-stopped", "webrtc-producer-available", "webrtc-producer-closed"}) {
            // The listener captures this, so a Client must keep its address while its streams can
            // raise events. That is why the tests hold it as a fixture member or behind a
            // unique_ptr instead of moving it. The captured name points to a string literal and
            // stays valid.
            streams->eventAddListener(name, nullptr, Ostrel::Node::SYNCHRONOUS, [this, name](const Ferrow::BinaryData& data) {
                // Reading strings moves the position inside the data, which the const argument
                // does not allow, so the listener reads from a copy.
                Ferrow::BinaryData copy(data);
                std::string event = name;
                // Fields are joined with colons until an empty string is read, giving texts such
                // as "webrtc-producer-available:cam:p2:peer". An empty field in the middle would
                // therefore cut the recorded text short.
                for (QByteArray text = copy.readString(); !text.isEmpty(); text = copy.readString())
                    event += ":" + text.toStdString();
                events.push_back(event);
            });
        }
    }
};

class ClientStreams : public ::testing::Test
{
protected:
    void SetUp() override { driver = std::make_unique<MainThreadExecutorDriver>(executor); }

    // The client connection's pump: the video channel performs what arrived.
    bool pump(Client& client, const std::function<bool()>& condition)
    {
        // Each round handles messages first and runs the executor second, so work that a message
        // posts to the main thread can finish before the condition is tested. Using waitFor alone
        // would leave incoming messages unhandled.
        return waitFor([&] {
            client.handler->processIncomingMessages();
            executor->run();
            return condition();
        });
    }

    // Declaration order matters from here on: the executor and the transports must exist before
    // the server peer and the client that are built from them, and destruction in reverse order
    // removes the client first.
    std::shared_ptr<MainThreadExecutor> executor = std::make_shared<MainThreadExecutor>();
    std::unique_ptr<MainThreadExecutorDriver> driver;
    TransportPair transports = makeTransportPair("client");
    ScriptedPeer server{transports.serverEnd};
    Client client{transports.clientEnd, 3, 11, executor};
};

// Fills the fields shared by the node messages. The wire id 11 is the one the fixture's client
// registered, so a message for another document has to overwrite it. Starts and stops leave the
// request number at 0.
template <typename M>
M videoMessage(const QByteArray& nodeId, uint32_t requestNumber = 0)
{
    M message;
    message.documentWireId = 11;
    message.nodeId = nodeId;
    message.requestNumber = requestNumber;
    return message;
}

MessageVideoStreamStart startMessage(const QByteArray& nodeId, const QByteArray& name)
{
    auto message = videoMessage<MessageVideoStreamStart>(nodeId);
    message.displayName = name;
    return message;
}

// The capture devices come from a library loaded when the first streams are made; once they are,
// FFmpeg finds a device input by name.
TEST_F(ClientStreams, MakingStreamsRegistersTheCaptureDevices)
{
    ASSERT_TRUE(client.streams);
    EXPECT_NE(av_find_input_format("lavfi"), nullptr);
}

TEST_F(ClientStreams, StreamingANodeAnswersEachFrameRequestWithOneEncodedFrame)
{
    auto source = std::make_shared<PatternSource>(96, 64);
    client.streams->setVideoStreamCreator("cam", source);
    EXPECT_TRUE(source->started);
    // The start message goes out from setVideoStreamCreator itself, so waiting for it needs no
    // pump.
    ASSERT_TRUE(waitFor([&] { return server.count(MESSAGE_VIDEO_STREAM_START) == 1; }));
    EXPECT_EQ(server.received<MessageVideoStreamStart>(MESSAGE_VIDEO_STREAM_START)[0].displayName, "Pattern camera");
    EXPECT_EQ(client.streams->nodeState("cam"), ClientDocumentConnectionVideoStreams::STREAMING);

    // The numbers start at 4 to show that a packet repeats the number of the request it answers
    // and does not count on its own.
    server.send(videoMessage<MessageVideoStreamRequestFrame>("cam", 4));
    server.send(videoMessage<MessageVideoStreamRequestFrame>("cam", 5));
    ASSERT_TRUE(pump(client, [&] { return server.count(MESSAGE_VIDEO_STREAM_PACKET) == 2; }));
    const auto packets = server.received<MessageVideoStreamPacket>(MESSAGE_VIDEO_STREAM_PACKET);
    EXPECT_EQ(packets[0].requestNumber, 4u);
    EXPECT_EQ(packets[1].requestNumber, 5u);
    EXPECT_EQ(packets[0].documentWireId, 11u);
    VideoDecoder decoder;
    EXPECT_TRUE(decoder.decodeYUV420p(packets[0].packet));
    EXPECT_TRUE(decoder.decodeYUV420p(packets[1].packet));

    // Setting a creator on a streaming node changes nothing.
    client.streams->setVideoStreamCreator("cam", std::make_shared<PatternSource>(8, 8));
    // A source that yields no image answers with a warning.
    source->produceNothing = true;
    server.send(videoMessage<MessageVideoStreamRequestFrame>("cam", 6));
    ASSERT_TRUE(pump(client, [&] { return server.count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    const auto warning = server.received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(warning.severity, VideoStreamException::WARNING);
    EXPECT_EQ(warning.message, QStringLiteral("Failed to produce frame"));
    // The warning's code is the number of the failed request, which lets the other side match it
    // to the frame it is waiting for.
    EXPECT_EQ(warning.code, 6u);

    client.streams->removeVideoStreamCreator("cam");
    EXPECT_TRUE(source->stopped);
    // Removing the creator drops the node's entry altogether, and nodeState gives -1 for a node
    // without one. A remote stream that stops is different: its entry stays as INACTIVE.
    EXPECT_EQ(client.streams->nodeState("cam"), -1);
    ASSERT_TRUE(waitFor([&] { return server.count(MESSAGE_VIDEO_STREAM_STOP) == 1; }));
    // Still one start in total, so the second setVideoStreamCreator call on the streaming node
    // announced nothing.
    EXPECT_EQ(server.count(MESSAGE_VIDEO_STREAM_START), 1);
}

TEST_F(ClientStreams, AFrameThatCompletesAfterTheMainThreadExecutorWentKeepsNothingAlive)
{
    // This test uses its own executor, transports and client, because it destroys them midway
    // while the fixture's members live until the end.
    auto mainThread = std::make_shared<MainThreadExecutor>();
    std::weak_ptr<MainThreadExecutor> weakMainThread = mainThread;
    TransportPair pair = makeTransportPair("late");
    ScriptedPeer peer{pair.serverEnd};
    auto late = std::make_unique<Client>(pair.clientEnd, 5, 11, mainThread);
    auto source = std::make_shared<PatternSource>(32, 32);
    // The source now keeps the promise of each requested frame in held, so the test decides when
    // the frame completes.
    source->holdFrames = true;
    late->streams->setVideoStreamCreator("cam", source);
    peer.send(videoMessage<MessageVideoStreamRequestFrame>("cam", 1));
    // The loop handles messages without running the executor. It ends when the request has reached
    // the source and one frame is outstanding.
    ASSERT_TRUE(waitFor([&] {
        late->handler->processIncomingMessages();
        return source->held.size() == 1;
    }));
    // The connection and its manager's executor go while the camera still holds the frame.
    late.reset();
    // The test's own reference is the last one that may exist. If the outstanding frame's
    // continuation owned the executor, the weak pointer would not have expired at the next check.
    mainThread.reset();
    EXPECT_TRUE(weakMainThread.expired());
    source->holdFrames = false;
    // Completes the frame after its client has gone. The continuation has to cope with the missing
    // executor and channel, and no packet may reach the peer.
    source->held[0]->setValue(TestSupport::makePatternImage(32, 32, 0));
    ASSERT_TRUE(waitFor([&] { return weakMainThread.expired(); }));
    EXPECT_EQ(peer.count(MESSAGE_VIDEO_STREAM_PACKET), 0);
}

TEST_F(ClientStreams, FrameRequestsForNodesNotStreamedAreRefused)
{
    // The two requests differ in what the client knows. "unknown" has no entry and its request
    // draws no exception, while "remote" is known from its start message but streamed elsewhere,
    // which is a fatal error. The first exception carrying code 2 and not 1 shows that the first
    // request went unanswered.
    server.send(videoMessage<MessageVideoStreamRequestFrame>("unknown", 1));
    server.send(startMessage("remote", "Remote"));
    server.send(videoMessage<MessageVideoStreamRequestFrame>("remote", 2));
    ASSERT_TRUE(pump(client, [&] { return server.count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    const auto refused = server.received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(refused.message, QStringLiteral("Stream is not started"));
    EXPECT_EQ(refused.severity, VideoStreamException::FATAL);
    EXPECT_EQ(refused.code, 2u);
    EXPECT_EQ(refused.nodeId, "remote");
}

TEST_F(ClientStreams, RemoteStreamsAreListedAndAnnounced)
{
    // A locally streamed node raises no stream event and is not listed among the remote streams,
    // as the checks below confirm.
    client.streams->setVideoStreamCreator("mine", std::make_shared<PatternSource>(8, 8));
    server.send(startMessage("zeta", "Z"));
    server.send(startMessage("alpha", "A"));
    server.send(videoMessage<MessageVideoStreamStop>("alpha"));
    ASSERT_TRUE(pump(client, [&] { return client.events.size() == 3; }));
    // Events keep the order of arrival, zeta before alpha, whereas the list of remote streams
    // checked next has alpha first.
    EXPECT_EQ(client.events, (std::vector<std::string>{"stream-started:zeta", "stream-started:alpha", "stream-stopped:alpha"}));
    // A stopped remote node keeps its entry.
    EXPECT_EQ(client.streams->remoteVideoStreamsList(), (std::vector<QByteArray>{"alpha", "zeta"}));

    // A start for the node this client streams: fatal answer, the source is told, the node stays streaming.
    server.send(startMessage("mine", "Other"));
    server.send(videoMessage<MessageVideoStreamStop>("mine"));
    // Both messages draw an answer: the start is a second streamer for the node, and the stop
    // would end a stream that this client owns.
    ASSERT_TRUE(pump(client, [&] { return server.count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 2; }));
    const auto answers = server.received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION);
    EXPECT_EQ(answers[0].message, QStringLiteral("Discovered more than one streamer for the same node"));
    EXPECT_EQ(answers[1].message, QStringLiteral("The stream was terminated by the server"));
    EXPECT_EQ(client.streams->nodeState("mine"), ClientDocumentConnectionVideoStreams::STREAMING);
    // The count is still three, so neither message about "mine" was announced as a remote stream.
    EXPECT_EQ(client.events.size(), 3u);
}

TEST_F(ClientStreams, ReceiverPullsDecodedFramesAndStopsWithTheStream)
{
    server.send(startMessage("cam", "Camera"));
    // The start has to be handled before subscribing, since it is what makes the node known to the
    // client.
    ASSERT_TRUE(pump(client, [&] { return !client.events.empty(); }));
    auto creator = client.streams->subscribeForVideoStream("cam");
    ASSERT_TRUE(creator);
    EXPECT_EQ(creator->displayName(), "Camera");
    EXPECT_EQ(client.streams->nodeState("cam"), ClientDocumentConnectionVideoStreams::RECEIVING);
    // A node takes one subscription at a time; another one gives null while the node is RECEIVING.
    EXPECT_FALSE(client.streams->subscribeForVideoStream("cam"));

    // One request can be pending at a time, so the second call fails the first future at once.
    // Both requests have still been sent, numbered 1 and 2.
    auto first = creator->produceFrame();
    auto second = creator->produceFrame();
    ASSERT_TRUE(first.isReady());
    EXPECT_TRUE(first.hasException());
    ASSERT_TRUE(waitFor([&] { return server.count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 2; }));
    const auto requests = server.received<MessageVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME);
    EXPECT_EQ(requests[0].requestNumber, 1u);
    EXPECT_EQ(requests[1].requestNumber, 2u);

    VideoEncoder encoder(96, 64, VideoEncoder::Params{1});
    // The packet carries number 1, that of the canceled request, and still completes the second
    // one. A frame serves whichever request is pending; its number is not compared.
    auto packet = videoMessage<MessageVideoStreamPacket>("cam", 1);
    packet.packet = encoder.encodeYUV420p(TestSupport::makePatternImage(96, 64, 0));
    server.send(packet);
    ASSERT_TRUE(pump(client, [&] { return second.isReady(); }));
    const Frame image = std::move(second).get();
    ASSERT_TRUE(image);
    // Encoding loses detail, so the images are compared by mean luma difference with a tolerance
    // and not for equality.
    EXPECT_LT(TestSupport::meanAbsoluteDifference(*TestSupport::makePatternImage(96, 64, 0), *image).luma, 4.0);

    // The stream stops: the pending request fails and the node becomes inactive.
    auto third = creator->produceFrame();
    server.send(videoMessage<MessageVideoStreamStop>("cam"));
    // The stop has to complete the pending future with an error, otherwise a caller waiting for a
    // frame would wait forever.
    ASSERT_TRUE(pump(client, [&] { return third.isReady(); }));
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(third).get(); }), "Stream stopped");
    EXPECT_EQ(client.streams->nodeState("cam"), ClientDocumentConnectionVideoStreams::INACTIVE);
}

TEST_F(ClientStreams, PacketsAndErrorsForNodesNotReceivedAreAnswered)
{
    server.send(startMessage("cam", "Camera"));
    auto packet = videoMessage<MessageVideoStreamPacket>("cam", 9);
    // The payload is no encoded frame, which does not matter here: the packet is answered because
    // the node has no subscription, and the warning's code 9 is the packet's request number.
    packet.packet = "x";
    server.send(packet);
    ASSERT_TRUE(pump(client, [&] { return server.count(MESSAGE_VIDEO_STREAM_EXCEPTION) == 1; }));
    const auto warning = server.received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(warning.message, QStringLiteral("Received a frame for the stream we didn't subscribe"));
    EXPECT_EQ(warning.code, 9u);
    EXPECT_EQ(warning.severity, VideoStreamException::WARNING);

    // A fatal error of a received node makes it inactive; it can be subscribed again.
    auto creator = client.streams->subscribeForVideoStream("cam");
    // A request is left pending so that the fatal error has something to fail. Its completion also
    // tells the test that the error has been handled.
    auto pending = creator->produceFrame();
    auto fatal = videoMessage<MessageVideoStreamException>("cam");
    fatal.severity = VideoStreamException::FATAL;
    fatal.message = QStringLiteral("Node has no alive stremer");
    fatal.code = 1;
    server.send(fatal);
    ASSERT_TRUE(pump(client, [&] { return pending.isReady(); }));
    EXPECT_EQ(client.streams->nodeState("cam"), ClientDocumentConnectionVideoStreams::INACTIVE);
    // This call would give null if the node were still RECEIVING, so it shows that the fatal error
    // released the old subscription.
    EXPECT_TRUE(client.streams->subscribeForVideoStream("cam"));
}

TEST_F(ClientStreams, WebRTCProducersAreRecordedPerNode)
{
    MessageWebRTCProducerAvailable available;
    available.documentWireId = 11;
    available.nodeId = "cam";
    available.peerId = "peer";
    available.producerId = "p1";
    available.kind = "video";
    server.send(available);
    // The same message is sent again with another producer id. The node keeps one producer, so
    // "p2" replaces "p1", yet both announcements raise an event.
    available.producerId = "p2";
    server.send(available);
    ASSERT_TRUE(pump(client, [&] { return client.events.size() == 2; }));
    EXPECT_EQ(client.streams->webrtcProducerForNode("cam"), "p2");
    EXPECT_EQ(client.events[1], "webrtc-producer-available:cam:p2:peer");

    MessageWebRTCProducerClosed closed;
    closed.documentWireId = 11;
    closed.nodeId = "cam";
    // The closed producer is "other" while "p2" is recorded, and the record is still cleared, so a
    // close applies to the node whatever producer it names.
    closed.producerId = "other";
    server.send(closed);
    // Capturing has to start before the pump, because the response is handled there. With no
    // signalling client yet, the response is traced and goes no further.
    TestSupport::TraceCapture trace;
    MessageWebRTCSignalingResponse response;
    response.documentWireId = 11;
    response.payload = "{}";
    server.send(response);
    ASSERT_TRUE(pump(client, [&] { return client.events.size() == 3 && trace.count("No signalling client") == 1; }));
    EXPECT_EQ(client.streams->webrtcProducerForNode("cam"), "");
    // Availability depends on enableWebRTC and not on known producers: it was false throughout the
    // announcements above.
    EXPECT_FALSE(client.streams->isWebRTCAvailable());
    client.streams->enableWebRTC();
    EXPECT_TRUE(client.streams->isWebRTCAvailable());
}

TEST_F(ClientStreams, SignallingGoesThroughTheDocumentsSignallingClient)
{
    EXPECT_FALSE(client.streams->webRTCSignalingClient());
    client.streams->enableWebRTC();
    const auto signaling = client.streams->webRTCSignalingClient();
    ASSERT_TRUE(signaling);
    std::vector<QByteArray> answers;
    // The callback is registered before the server answers, so the answer handled in the later
    // pump finds it in place.
    signaling->onAnswer([&](const QByteArray& payload) { answers.push_back(payload); });
    signaling->sendOffer(R"({"type":"offer"})");
    ASSERT_TRUE(waitFor([&] { return server.count(MESSAGE_WEBRTC_SIGNALING) == 1; }));
    const auto offers = server.received<MessageWebRTCSignaling>(MESSAGE_WEBRTC_SIGNALING);
    // The signalling client adds the document's wire id itself and sends the offer's text
    // unchanged. The caller passes the payload alone.
    EXPECT_EQ(offers[0].documentWireId, 11u);
    EXPECT_EQ(offers[0].payload, R"({"type":"offer"})");

    MessageWebRTCSignalingResponse response;
    response.documentWireId = 11;
    response.payload = R"({"type":"answer"})";
    server.send(response);
    ASSERT_TRUE(pump(client, [&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], response.payload);
    EXPECT_EQ(signaling->state(), WebRTCSignalingClient::ANSWER_RECEIVED);

    // A second call replaces the client; the first one's callbacks get nothing more.
    client.streams->enableWebRTC();
    // The test still holds the first signalling client, so the new one cannot have reused its
    // address and the pointer comparison is reliable. The replacement starts again at IDLE instead
    // of taking over ANSWER_RECEIVED.
    EXPECT_NE(client.streams->webRTCSignalingClient(), signaling);
    EXPECT_EQ(client.streams->webRTCSignalingClient()->state(), WebRTCSignalingClient::IDLE);
}

// The receiver alone, over a channel whose far end only records.
class Receiver : public ::testing::Test
{
protected:
    // The handler gets an empty connection pointer, so no document lookup is possible. The tests
    // therefore call feedFrame and handleException on the receiver themselves and use the channel
    // for outgoing requests.
    TransportPair transports = makeTransportPair("receiver");
    ScriptedPeer server{transports.serverEnd};
    std::shared_ptr<ClientVideoStreamHandler> handler =
        std::make_shared<ClientVideoStreamHandler>(transports.clientEnd, 0, 1, std::weak_ptr<ClientConnection>());
};

TEST_F(Receiver, RequestsAreNumberedAndAnEarlierOneIsCanceled)
{
    VideoStreamReceiver receiver(handler, 4, "cam", "Camera");
    ASSERT_TRUE(receiver.start());
    auto first = receiver.produceFrame();
    EXPECT_FALSE(first.isReady());
    // A new request first fails the pending one with "Request canceled", so a caller that polls
    // faster than frames arrive does not pile up futures.
    auto second = receiver.produceFrame();
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(first).get(); }), "Request canceled");
    auto third = receiver.produceFrame();
    ASSERT_TRUE(waitFor([&] { return server.count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) == 3; }));
    EXPECT_EQ(server.received<MessageVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME)[2].requestNumber, 3u);

    // A warning about an older request changes nothing; one about the current request fails it.
    receiver.handleException(VideoStreamException(VideoStreamException::WARNING, "old", 2));
    // A warning counts when its code equals the current request number. With the counter at 3,
    // code 2 belongs to a canceled request and is ignored, while code 3 fails the third future
    // with the warning's own text.
    EXPECT_FALSE(third.isReady());
    receiver.handleException(VideoStreamException(VideoStreamException::WARNING, "camera hiccup", 3));
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(third).get(); }), "camera hiccup");

    // A frame with nothing pending is dropped; after a stop the next request takes the next number.
    receiver.feedFrame(TestSupport::makePatternImage(8, 8, 0));
    // Stopping does not reset the counter, so the next request gets number 4 and not 1. It is also
    // served by the next frame without another start() call.
    receiver.stop();
    auto fourth = receiver.produceFrame();
    EXPECT_EQ(receiver.requestCounter(), 4u);
    receiver.feedFrame(TestSupport::makePatternImage(8, 8, 0));
    ASSERT_TRUE(fourth.isReady());
    EXPECT_TRUE(std::move(fourth).get());
}

TEST_F(Receiver, DestroyingAStartedReceiverFailsItsPendingRequest)
{
    // The future must outlive the receiver, so it is declared outside the inner scope with a ready
    // placeholder that is then replaced.
    Futures::Future<Frame> pending = Futures::makeFuture<Frame>(Frame());
    {
        VideoStreamReceiver receiver(handler, 4, "cam", "Camera");
        receiver.start();
        pending = receiver.produceFrame();
    }
    // The destructor ends the stream as a stop does, so the holder of the future gets "Stream
    // stopped" and is not left waiting.
    ASSERT_TRUE(pending.isReady());
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(pending).get(); }), "Stream stopped");
}

TEST_F(Receiver, WithoutItsChannelItGivesAnEmptyFrameAndSendsNothing)
{
    VideoStreamReceiver receiver(handler, 4, "cam", "Camera");
    ASSERT_TRUE(receiver.start());
    // Drops the fixture's reference to the handler. The receiver does not keep the channel alive,
    // so from here on it has nowhere to send requests.
    handler.reset();
    auto frame = receiver.produceFrame();
    ASSERT_TRUE(frame.isReady());
    // The missing channel gives a ready future with a null image and no exception, so callers must
    // check the image before using it. The counter stays at 0 because no request was numbered.
    EXPECT_FALSE(std::move(frame).get());
    EXPECT_EQ(receiver.requestCounter(), 0u);

    VideoStreamReceiver unstarted(nullptr, 4, "cam", "Camera");
    // Without a channel start() fails and the receiver stays stopped, which is why the frame fed
    // below is traced and dropped.
    EXPECT_FALSE(unstarted.start());
    TestSupport::TraceCapture trace;
    unstarted.feedFrame(TestSupport::makePatternImage(8, 8, 0));
    EXPECT_EQ(trace.count("VideoStreamReceiver # feedFrame Received a frame for the stopped video receiver"), 1);
}

// One client streams a synthetic pattern; two others watch it through the server's relay.
class EndToEnd : public ::testing::Test
{
protected:
    // Pairs the two ends of one participant: the server's side of the connection and the
    // in-process client on the other end of the same transport.
    struct Member
    {
        ServerClient server;
        std::unique_ptr<Client> client;
    };

    void SetUp() override { driver = std::make_unique<MainThreadExecutorDriver>(executor); }

    Member join(uint32_t connectionId)
    {
        // Each member sees the document under its own wire id, for example 22 for connection 2. A
        // relayed message is found by the client's lookup only if it carries the receiving
        // member's id.
        Member member{joinDocument(*document, relay, connectionId, 20 + connectionId), nullptr};
        member.server.peer.reset(); // the client end belongs to the client's channel
        member.client = std::make_unique<Client>(member.server.transports.clientEnd, connectionId, 20 + connectionId,
                                                 executor);
        return member;
    }

    bool pumpAll(const std::function<bool()>& condition)
    {
        // All members are pumped in each round because a frame crosses several of them: a
        // receiver's request passes through the relay to the streamer, and the packet comes back
        // the same way. The executor is shared with the relay, so its posted work runs here too.
        return waitFor([&] {
            for (auto* member : members)
                member->client->handler->processIncomingMessages();
            executor->run();
            return condition();
        });
    }

    std::shared_ptr<Document> document = std::make_shared<Document>();
    std::shared_ptr<MainThreadExecutor> executor = std::make_shared<MainThreadExecutor>();
    std::unique_ptr<MainThreadExecutorDriver> driver;
    std::shared_ptr<ServerDocumentVideoStreams> relay = std::make_shared<ServerDocumentVideoStreams>(document, executor);
    // Plain pointers to the test's local members. pumpAll reads each one's client, so a member
    // must be taken out of the list before its client is reset.
    std::vector<Member*> members;
};

TEST_F(EndToEnd, TwoReceiversDecodeTheStreamersPatternAndSeeItStopWhenTheStreamerLeaves)
{
    auto streamer = join(1);
    auto first = join(2);
    auto second = join(3);
    members = {&streamer, &first, &second};
    auto source = std::make_shared<PatternSource>(160, 120);
    streamer.client->streams->setVideoStreamCreator("cam", source);
    // Both watchers must have seen the start before they subscribe below.
    ASSERT_TRUE(pumpAll([&] { return first.client->events.size() == 1 && second.client->events.size() == 1; }));
    EXPECT_EQ(first.client->events[0], "stream-started:cam");

    auto firstReceiver = first.client->streams->subscribeForVideoStream("cam");
    auto secondReceiver = second.client->streams->subscribeForVideoStream("cam");
    ASSERT_TRUE(firstReceiver && secondReceiver);
    for (int frame = 0; frame < 5; ++frame) {
        // Both requests are made before pumping, so they can be waiting at the relay at the same
        // moment.
        auto a = firstReceiver->produceFrame();
        auto b = secondReceiver->produceFrame();
        ASSERT_TRUE(pumpAll([&] { return a.isReady() && b.isReady(); })) << frame;
        const Frame imageA = std::move(a).get();
        const Frame imageB = std::move(b).get();
        ASSERT_TRUE(imageA && imageB);
        // The pattern moves with each produced frame; both received the one the streamer made last.
        const auto expected = TestSupport::makePatternImage(160, 120, source->frames - 1);
        EXPECT_LT(TestSupport::meanAbsoluteDifference(*expected, *imageA).luma, 4.0) << frame;
        EXPECT_LT(TestSupport::meanAbsoluteDifference(*expected, *imageB).luma, 4.0) << frame;
    }
    // Five rounds with two receivers make ten requests, so the source produced at most one frame
    // per request. It may have produced fewer when one frame served both receivers.
    EXPECT_LE(source->frames, 10);

    // The streamer leaves mid-stream, with a request of each receiver waiting.
    auto waitingA = firstReceiver->produceFrame();
    auto waitingB = secondReceiver->produceFrame();
    ASSERT_TRUE(pumpAll([&] { return relay->streamingStateCount() == 1; }));
    // The streamer leaves the list before its client is destroyed, otherwise the next pumpAll
    // would go through a null client.
    members = {&first, &second};
    // Leaving on the server's side is what ends the stream for the watchers. Their waiting
    // requests then fail with the same text as after an ordinary stop message.
    leaveDocument(*document, relay, streamer.server);
    streamer.client.reset();
    ASSERT_TRUE(pumpAll([&] { return waitingA.isReady() && waitingB.isReady(); }));
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(waitingA).get(); }), "Stream stopped");
    EXPECT_EQ(first.client->events.back(), "stream-stopped:cam");
    EXPECT_EQ(second.client->streams->nodeState("cam"), ClientDocumentConnectionVideoStreams::INACTIVE);
    EXPECT_EQ(relay->streamingStateCount(), 0u);
    // The streamer's departure is a normal end of the stream, so the watcher's connection must
    // have no error recorded.
    EXPECT_TRUE(first.server.connection->stopTexts.empty());
}

} // namespace
