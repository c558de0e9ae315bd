/*
 * Moves stream messages in both directions for one connection. Incoming bytes go through
 * receiveData, which decodes them into m_incoming, and later through processIncomingMessages,
 * which runs the hooks in order of arrival; the two steps are separate so that a subclass decides
 * when hooks run. Outgoing calls fill a message object and end in sendMessage, which reuses one
 * bundle and writer. An exception while decoding or performing leads to fail(), which closes the
 * incoming side for good and asks the connection to stop.
 */
#include "video/VideoStreamHandler.h"

#include "protocol/MessageReader.h"
#include "video/VideoStreamActions.h"

#include "ferrow/StringUtils.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

#include <exception>

namespace Korrin {

namespace {
constexpr const char* kModule = "KorrinVideo";

// Built on the first call and then shared by reference; being a function static, it outlives the
// channels that keep that reference in m_factory. Each message number is tied here to the action
// class that decodes it.
const ActionFactoryT<VideoStreamAction>& videoActionFactory()
{
    static const ActionFactoryT<VideoStreamAction> factory = [] {
        ActionFactoryT<VideoStreamAction> f;
        f.addFactory<ActionVideoStreamStart>(MESSAGE_VIDEO_STREAM_START);
        f.addFactory<ActionVideoStreamStop>(MESSAGE_VIDEO_STREAM_STOP);
        f.addFactory<ActionVideoStreamPacket>(MESSAGE_VIDEO_STREAM_PACKET);
        f.addFactory<ActionVideoStreamRequestFrame>(MESSAGE_VIDEO_STREAM_REQUEST_FRAME);
        f.addFactory<ActionVideoStreamException>(MESSAGE_VIDEO_STREAM_EXCEPTION);
        f.addFactory<ActionWebRTCSignaling>(MESSAGE_WEBRTC_SIGNALING);
        f.addFactory<ActionWebRTCSignalingResponse>(MESSAGE_WEBRTC_SIGNALING_RESPONSE);
        f.addFactory<ActionWebRTCProducerAvailable>(MESSAGE_WEBRTC_PRODUCER_AVAILABLE);
        f.addFactory<ActionWebRTCProducerClosed>(MESSAGE_WEBRTC_PRODUCER_CLOSED);
        return f;
    }();
    return factory;
}
} // namespace

// The writer is given the bundle and the statistics by reference and pointer, so both members must
// stay declared before m_writer in the class.
VideoStreamHandler::VideoStreamHandler(std::shared_ptr<Tolvik::TransportManager> transport,
                                       unsigned int protocolVersion, uint32_t connectionId)
    : m_transport(std::move(transport))
    , m_writer(m_bundle, &m_statistics, protocolVersion)
    , m_factory(videoActionFactory())
    , m_connectionId(connectionId)
{
    // Last, so that no bundle reaches a half-built channel.
    if (m_transport)
        m_transport->setReceiver(STREAM_VIDEO, this);
}

VideoStreamHandler::~VideoStreamHandler()
{
    // Another channel may have registered for the stream since; clearing the receiver without this
    // test would cut that one off.
    if (m_transport && m_transport->receiver(STREAM_VIDEO) == this)
        m_transport->setReceiver(STREAM_VIDEO, nullptr);
}

const char* VideoStreamHandler::className() const
{
    return "VideoStreamHandler";
}

void VideoStreamHandler::receiveData(int stream, const QByteArray& data)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (stream != STREAM_VIDEO)
        Ferrow::Trace::fatal("%s::receiveData # Wrong stream index %d", className(), stream);
    // Nothing resets m_failed, so bundles that still arrive after a failure are ignored without
    // being decoded.
    if (m_failed)
        return;
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "%s::receiveData received %u bytes of data", className(),
                            unsigned(data.size()));
    const Brisko::BundleCore bundle(data);
    // Reading uses the version the writer was built with, so both directions of the connection
    // follow one protocol version.
    MessageReader reader(bundle, &m_statistics, m_writer.protocolVersion());
    try {
        // The whole bundle is decoded before any of it is queued: a broken bundle performs nothing.
        auto actions = m_factory.readActions(reader, MESSAGE_NONE);
        // Appended behind actions that were not performed yet, which keeps the order of arrival
        // across bundles.
        m_incoming.insert(m_incoming.end(), std::make_move_iterator(actions.begin()),
                          std::make_move_iterator(actions.end()));
    } catch (const std::exception& e) {
        Ferrow::Trace::error("%s::receiveData # %u # Caught early exception %s", className(), m_connectionId, e.what());
        fail(QStringLiteral("Early problem in video handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void VideoStreamHandler::processIncomingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Hooks may send, and sending never re-enters receiveData (transports deliver later), but a
    // hook may still drop this channel's last outside reference; the list is taken first.
    auto actions = std::move(m_incoming);
    // A moved-from vector is only guaranteed to be valid, not empty; clearing it makes sure that
    // actions queued from now on start a new list.
    m_incoming.clear();
    for (const auto& action : actions) {
        if (m_failed)
            break;
        // Through a reference to a polymorphic type, typeid gives the concrete action class, so
        // the log names the action and not its base.
        const VideoStreamAction& performed = *action;
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "%s::processIncomingMessages # running action %s",
                                className(), Ferrow::StringUtils::demangle(typeid(performed)).constData());
        try {
            // If the second of three actions throws, the first has taken effect, fail() sets
            // m_failed, and the loop ends before the third. What the first one did is not undone.
            action->perform(*this);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("%s::processIncomingMessages # %u # Caught exception %s", className(), m_connectionId,
                                 e.what());
            fail(QStringLiteral("Problem in video handler: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

// The common end of both error paths. The flag is set and the queue emptied before the connection
// is told, so a call back into this channel from stopAfterError finds it already closed.
void VideoStreamHandler::fail(const QString& text)
{
    m_failed = true;
    m_incoming.clear();
    stopAfterError(text);
}

// The writer appends to m_bundle, so the bundle is cleared first; this also drops what an earlier
// write left behind if it threw halfway. Without a transport the message is still written, then
// goes nowhere.
void VideoStreamHandler::sendMessage(const MessageObject& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_bundle.clear();
    message.write(m_writer);
    if (m_transport)
        m_transport->send(STREAM_VIDEO, m_bundle.bytes());
}

void VideoStreamHandler::sendVideoStreamStart(uint32_t documentWireId, const QByteArray& nodeId,
                                              const QByteArray& displayName)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageVideoStreamStart message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    message.displayName = displayName;
    sendMessage(message);
}

void VideoStreamHandler::sendVideoStreamStop(uint32_t documentWireId, const QByteArray& nodeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageVideoStreamStop message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    sendMessage(message);
}

// requestNumber is the same kind of number that sendVideoStreamRequestFrame carries, which lets
// the receiver match a packet to its request.
void VideoStreamHandler::sendVideoStreamPacket(uint32_t documentWireId, const QByteArray& nodeId,
                                               const QByteArray& packet, uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageVideoStreamPacket message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    message.packet = packet;
    message.requestNumber = requestNumber;
    sendMessage(message);
}

void VideoStreamHandler::sendVideoStreamRequestFrame(uint32_t documentWireId, const QByteArray& nodeId,
                                                     uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageVideoStreamRequestFrame message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    message.requestNumber = requestNumber;
    sendMessage(message);
}

// Flattens the exception into plain fields; the receiving side rebuilds it from them, with
// uintToSeverity checking the number. The text comes from message(), since what() does not carry
// it.
void VideoStreamHandler::sendVideoStreamException(uint32_t documentWireId, const QByteArray& nodeId,
                                                  const VideoStreamException& exception)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageVideoStreamException message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    message.severity = exception.severity();
    message.code = exception.code();
    message.message = exception.message();
    sendMessage(message);
}

// The payload is passed on as opaque bytes and addressed to a document only, without a node id.
void VideoStreamHandler::sendWebRTCSignaling(uint32_t documentWireId, const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageWebRTCSignaling message;
    message.documentWireId = documentWireId;
    message.payload = payload;
    sendMessage(message);
}

void VideoStreamHandler::sendWebRTCSignalingResponse(uint32_t documentWireId, const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageWebRTCSignalingResponse message;
    message.documentWireId = documentWireId;
    message.payload = payload;
    sendMessage(message);
}

// Unlike the signaling messages, this one names the node, the peer and the producer in separate
// fields, so the receiver need not parse a payload.
void VideoStreamHandler::sendWebRTCProducerAvailable(uint32_t documentWireId, const QByteArray& nodeId,
                                                     const QByteArray& peerId, const QByteArray& producerId,
                                                     const QByteArray& kind)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageWebRTCProducerAvailable message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    message.peerId = peerId;
    message.producerId = producerId;
    message.kind = kind;
    sendMessage(message);
}

void VideoStreamHandler::sendWebRTCProducerClosed(uint32_t documentWireId, const QByteArray& nodeId,
                                                  const QByteArray& peerId, const QByteArray& producerId)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageWebRTCProducerClosed message;
    message.documentWireId = documentWireId;
    message.nodeId = nodeId;
    message.peerId = peerId;
    message.producerId = producerId;
    sendMessage(message);
}

} // namespace Korrin
