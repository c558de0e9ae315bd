/*
 * Feeds hand-built wire bundles into a video channel and checks which hooks run, in what order,
 * and which error text the connection gets. On the plain channel, receiveData queues the decoded
 * messages and processIncomingMessages performs them, so tests can look at the queue between the
 * two steps. Sends travel through a transport pair to a scripted peer at the other end. The last
 * fixture covers the server's channel, which finds a document's streams by wire id and reports
 * failures to its connection object.
 */
#include "support/video/VideoPeers.h"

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
#include "video/VideoStreamException.h"
#include "video/VideoStreamHandler.h"

#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/WireBuilder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Korrin;
using namespace VideoPeers;
using TestSupport::waitFor;
using TestSupport::WireBuilder;

// A channel whose hooks only record what they were given, in order.
class RecordingHandler : public VideoStreamHandler
{
public:
    using VideoStreamHandler::VideoStreamHandler;

    void processVideoStreamStart(const MessageVideoStreamStart& m) override { note("start", m.nodeId, m.requestNumber); }
    void processVideoStreamStop(const MessageVideoStreamStop& m) override { note("stop", m.nodeId, m.requestNumber); }
    void processVideoStreamPacket(const MessageVideoStreamPacket& m) override
    {
        note("packet", m.nodeId, m.requestNumber);
    }
    void processVideoStreamRequestFrame(const MessageVideoStreamRequestFrame& m) override
    {
        // Noted before the throw, so a test can tell a hook that ran and failed from one that was
        // not reached.
        note("request", m.nodeId, m.requestNumber);
        if (m.nodeId == "throw")
            throw std::runtime_error("boom");
    }
    // The number recorded here is the error code; the stream hooks above record the request
    // number.
    void processVideoStreamException(const MessageVideoStreamException& m) override { note("exception", m.nodeId, m.code); }
    void processWebRTCSignaling(const MessageWebRTCSignaling& m) override { note("signaling", m.payload, 0); }
    void processWebRTCSignalingResponse(const MessageWebRTCSignalingResponse& m) override { note("response", m.payload, 0); }
    void processWebRTCProducerAvailable(const MessageWebRTCProducerAvailable& m) override { note("available", m.nodeId, 0); }
    void processWebRTCProducerClosed(const MessageWebRTCProducerClosed& m) override { note("closed", m.nodeId, 0); }
    // Keeps the text and returns without ending anything, so a test can go on feeding the handler
    // after it has asked for a stop.
    void stopAfterError(const QString& text) override { stops.push_back(text); }

    std::vector<std::string> performed;
    std::vector<QString> stops;

private:
    // Joins the parts with colons: a packet for node "a" with request number 1 becomes
    // "packet:a:1". Tests compare these strings literally, so a change of format breaks their
    // expectations.
    void note(const char* what, const QByteArray& id, uint32_t number)
    {
        performed.push_back(std::string(what) + ":" + id.toStdString() + ":" + std::to_string(number));
    }
};

// Writes the fields the video stream messages share: type, document wire id (fixed at 1), node id
// and request number. That is a complete message for 601 and 603. The caller has to append the
// rest for the others: a name for 600, the packet data for 602, and severity, code and text for
// 604.
QByteArray basic(uint32_t type, const QByteArray& nodeId, uint32_t number)
{
    return WireBuilder().u32(type).u32(1).str(nodeId).u32(number).bytes();
}

class VideoChannel : public ::testing::Test
{
protected:
    // Has to stay declared before the handler, whose initializer takes the server end from it.
    TransportPair transports = makeTransportPair("channel");
    RecordingHandler handler{transports.serverEnd, 0, 42};
};

TEST_F(VideoChannel, BundleOfSeveralMessagesIsPerformedInOrder)
{
    // Nothing separates the messages in a bundle. The two packets end in strings of different
    // length, so "b" and "c" decode properly only if each message consumes exactly its own bytes.
    handler.receiveData(STREAM_VIDEO, basic(602, "a", 1) + WireBuilder().str("pk").bytes() + basic(602, "b", 2)
                                          + WireBuilder().str("").bytes() + basic(603, "c", 3));
    EXPECT_EQ(handler.queuedActionCount(), 3u);
    EXPECT_TRUE(handler.performed.empty());
    handler.processIncomingMessages();
    EXPECT_EQ(handler.performed, (std::vector<std::string>{"packet:a:1", "packet:b:2", "request:c:3"}));
    EXPECT_EQ(handler.queuedActionCount(), 0u);
    EXPECT_EQ(handler.statistics().received().at(MESSAGE_VIDEO_STREAM_PACKET).count, 2u);
    EXPECT_TRUE(handler.stops.empty());
}

TEST_F(VideoChannel, EmptyBundleYieldsNothing)
{
    handler.receiveData(STREAM_VIDEO, QByteArray());
    handler.processIncomingMessages();
    EXPECT_TRUE(handler.performed.empty());
    EXPECT_TRUE(handler.stops.empty());
}

// A bundle that fails to decode performs none of its messages and stops the connection.
TEST_F(VideoChannel, BrokenBundlesStopTheConnectionAndPerformNothing)
{
    struct Case
    {
        const char* name;
        QByteArray bundle;
        QString stop;
    };
    // The first two rows put a complete stop in front of the fault; if messages were released
    // while decoding went on, that stop would appear in performed. The last two fail inside their
    // single message. Cutting the second message to 10 bytes leaves its type, its wire id and the
    // first two bytes of the node id field. The node id of 101 bytes is one over the limit.
    const std::vector<Case> cases = {
        {"unknown type after a stop", basic(601, "n", 0) + WireBuilder().u32(999).bytes(),
         "Early problem in video handler: ActionFactory::addActionsToList # Missing factory"},
        {"cut inside a message", basic(601, "n", 0) + basic(603, "m", 1).left(10),
         "Early problem in video handler: BundleReader::read # tried to read past the end"},
        {"severity 2", basic(604, "n", 0) + WireBuilder().u32(2).u32(0).str("x").bytes(),
         "Early problem in video handler: VideoStreamException::uintToSeverity failed"},
        {"node id over its limit", basic(601, QByteArray(101, 'n'), 0),
         "Early problem in video handler: BundleReader::read # field length 101 above limit 100"},
    };
    for (const auto& c : cases) {
        TransportPair pair = makeTransportPair("broken");
        // The 7 given here comes back in the trace lines counted below. Each row needs its own
        // handler, because one that has failed ignores later bundles.
        RecordingHandler fresh(pair.serverEnd, 0, 7);
        TestSupport::TraceCapture trace;
        fresh.receiveData(STREAM_VIDEO, c.bundle);
        fresh.processIncomingMessages();
        EXPECT_TRUE(fresh.performed.empty()) << c.name;
        ASSERT_EQ(fresh.stops.size(), 1u) << c.name;
        EXPECT_EQ(fresh.stops[0], c.stop) << c.name;
        // The line may carry either class name, so both counts are added; a sum of 1 also rules
        // out a second report.
        EXPECT_EQ(trace.count("RecordingHandler::receiveData # 7 # Caught early exception") + 
                      trace.count("VideoStreamHandler::receiveData # 7 # Caught early exception"), 1) << c.name;
        // The channel takes nothing more once it asked its connection to stop.
        fresh.receiveData(STREAM_VIDEO, basic(601, "later", 0));
        fresh.processIncomingMessages();
        EXPECT_TRUE(fresh.performed.empty()) << c.name;
    }
}

TEST_F(VideoChannel, MissingFactoryNamesTheTypeItsPlaceAndThePreviousType)
{
    TestSupport::TraceCapture trace;
    handler.receiveData(STREAM_VIDEO, basic(601, "n", 0) + WireBuilder().u32(999).bytes());
    // The text passed to stopAfterError leaves out the details. The trace has them: the unknown
    // type 999, the offset in the bundle and the type decoded just before.
    EXPECT_EQ(trace.count("ActionFactory::addActionsToList # Missing factory 999 (UNKNOWN!) at 24 after 601 (1)"), 1)
        << trace.text().constData();
}

TEST_F(VideoChannel, FailingHookStopsTheConnectionAndTheRestIsDropped)
{
    // All three messages decode, so the error arises while performing, and its text starts with
    // "Problem" where a decoding error has "Early problem". The failing hook is still recorded,
    // but "after" is not.
    handler.receiveData(STREAM_VIDEO, basic(603, "first", 1) + basic(603, "throw", 2) + basic(603, "after", 3));
    handler.processIncomingMessages();
    EXPECT_EQ(handler.performed, (std::vector<std::string>{"request:first:1", "request:throw:2"}));
    ASSERT_EQ(handler.stops.size(), 1u);
    EXPECT_EQ(handler.stops[0], QStringLiteral("Problem in video handler: boom"));
}

TEST_F(VideoChannel, BundleOnAnotherStreamIsReadAfterAFatalLine)
{
    TestSupport::TraceCapture trace;
    handler.receiveData(2, basic(601, "n", 0));
    handler.processIncomingMessages();
    EXPECT_EQ(trace.count("VideoStreamHandler::receiveData # Wrong stream index 2"), 1);
    // The wrong index is only logged: the stop is still decoded, queued and performed.
    EXPECT_EQ(handler.performed, (std::vector<std::string>{"stop:n:0"}));
}

TEST_F(VideoChannel, EachSendIsOneBundleOnStreamSix)
{
    ScriptedPeer peer(transports.clientEnd);
    handler.sendVideoStreamException(9, "node", VideoStreamException(VideoStreamException::FATAL, "bad", 17));
    handler.sendVideoStreamRequestFrame(9, "node", 4);
    handler.sendWebRTCSignaling(9, "{}");
    ASSERT_TRUE(waitFor([&] { return peer.total() == 3; }));
    const auto exception = peer.received<MessageVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION)[0];
    EXPECT_EQ(exception.code, 17u);
    // The send call takes no request number for an exception, and the peer reads 0.
    EXPECT_EQ(exception.requestNumber, 0u);
    EXPECT_EQ(exception.severity, VideoStreamException::FATAL);
    EXPECT_EQ(peer.received<MessageVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME)[0].requestNumber, 4u);
    EXPECT_EQ(handler.statistics().sent().at(MESSAGE_VIDEO_STREAM_EXCEPTION).count, 1u);
}

TEST_F(VideoChannel, TooLongFieldThrowsAndSendsNothing)
{
    ScriptedPeer peer(transports.clientEnd);
    EXPECT_THROW(handler.sendVideoStreamStop(1, QByteArray(101, 'x')), std::invalid_argument);
    // This valid stop serves as a marker. Had the refused one left anything on the wire, it would
    // have arrived first, and the check of element 0 below would see the long id.
    handler.sendVideoStreamStop(1, "ok");
    ASSERT_TRUE(waitFor([&] { return peer.total() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.received<MessageVideoStreamStop>(MESSAGE_VIDEO_STREAM_STOP)[0].nodeId, "ok");
}

TEST_F(VideoChannel, BundlesFromThePeerArriveThroughTheTransport)
{
    ScriptedPeer peer(transports.clientEnd);
    peer.sendBytes(basic(600, "cam", 0) + WireBuilder().str("name").bytes());
    // The transport delivers while waitFor runs, and delivery only queues the message. The hook
    // does not run before processIncomingMessages.
    ASSERT_TRUE(waitFor([&] { return handler.queuedActionCount() == 1; }));
    handler.processIncomingMessages();
    EXPECT_EQ(handler.performed, (std::vector<std::string>{"start:cam:0"}));
}

TEST(VideoChannelLifetime, DestroyedChannelNoLongerReceives)
{
    TransportPair transports = makeTransportPair("lifetime");
    {
        RecordingHandler handler(transports.serverEnd, 0, 1);
        // The transport knows its receiver by plain pointer, so the handler has to deregister on
        // destruction; otherwise the next bundle would go to a dead object.
        EXPECT_EQ(transports.serverEnd->receiver(STREAM_VIDEO), &handler);
    }
    EXPECT_EQ(transports.serverEnd->receiver(STREAM_VIDEO), nullptr);
}

// The server's channel routes by document wire id and performs a bundle within its delivery.
class ServerChannel : public ::testing::Test
{
protected:
    TransportPair transports = makeTransportPair("server-channel");
    std::shared_ptr<ServerConnection> connection = std::make_shared<ServerConnection>();
    // Held by shared_ptr because the document streams built in the tests below take the handler as
    // one.
    std::shared_ptr<ServerVideoStreamHandler> handler =
        std::make_shared<ServerVideoStreamHandler>(transports.serverEnd, 0, 5, connection);
};

TEST_F(ServerChannel, MessageForAnUnknownDocumentIsDroppedWithALogLine)
{
    TestSupport::TraceCapture trace;
    handler->receiveData(STREAM_VIDEO, basic(603, "n", 1));
    EXPECT_EQ(trace.count("ServerVideoStreamHandler::documentVideoStreamsByWireId Can't get document connection for "
                          "document with wire id 1"),
              1);
    // An entry that exists but holds no streams is a different case from a missing entry, and it
    // has its own log line.
    connection->documents[1] = nullptr;
    handler->receiveData(STREAM_VIDEO, basic(603, "n", 1));
    EXPECT_EQ(trace.count("ServerVideoStreamHandler::documentVideoStreamsByWireId ServerDocumentConnection::videoStreams() "
                          "returned nullptr Document wire id 1"),
              1);
    // An unknown document costs just the message: the client's connection goes on, and nothing
    // stays queued for later.
    EXPECT_TRUE(connection->stopTexts.empty());
    EXPECT_EQ(handler->queuedActionCount(), 0u);
}

// A subscription that went leaves no dead entry: the next subscription under the wire id is found.
TEST_F(ServerChannel, GoneDocumentStreamsAreLookedUpAgain)
{
    auto document = std::make_shared<Document>();
    auto relay = std::make_shared<ServerDocumentVideoStreams>(document, nullptr);
    auto streams = std::make_shared<ServerDocumentConnectionVideoStreams>(handler, relay);
    connection->documents[1] = streams;
    // The message makes the channel look up wire id 1 itself before the test asks for the same id
    // directly.
    handler->receiveData(STREAM_VIDEO, basic(601, "n", 0));
    EXPECT_EQ(handler->documentVideoStreamsByWireId(1), streams);
    connection->documents.erase(1);
    // Both the map entry and this pointer have to go. Either one left in place would keep the
    // first streams object alive, and the case of a vanished subscription would not arise.
    streams.reset();
    auto resubscribed = std::make_shared<ServerDocumentConnectionVideoStreams>(handler, relay);
    connection->documents[1] = resubscribed;
    // Same wire id, new object: a result remembered from the first lookup must not be returned
    // here.
    EXPECT_EQ(handler->documentVideoStreamsByWireId(1), resubscribed);
}

TEST_F(ServerChannel, BrokenBundleStopsTheClientConnection)
{
    // The unknown type is the very first field, so the error has to be reported without any
    // preceding message.
    handler->receiveData(STREAM_VIDEO, WireBuilder().u32(999).bytes());
    ASSERT_EQ(connection->stopTexts.size(), 1u);
    EXPECT_EQ(connection->stopTexts[0],
              QStringLiteral("Early problem in video handler: ActionFactory::addActionsToList # Missing factory"));
}

} // namespace
