/*
 * Forwards one client's video messages between its connection and the document's shared relay. A
 * message from the client becomes a call on the relay, with shared_from_this() telling the relay
 * who sent it. In the other direction the relay calls this object, which adds a wire id and sends
 * the message through the connection's channel. The channel is looked up on first use, and where
 * the channel or the relay is missing, the message is dropped without a log line.
 */
#include "video/ServerDocumentConnectionVideoStreams.h"

#include "video/ServerDocumentVideoStreams.h"
#include "video/VideoStreamHandler.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

// The id is read from handler before handler is moved away: members are initialised in the order
// of their declaration, where m_connectionId stands before m_handler. With the two swapped in the
// class, a moved-from pointer would be read and the id would be 0. No host is set here, so a null
// handler stays null.
ServerDocumentConnectionVideoStreams::ServerDocumentConnectionVideoStreams(
    std::shared_ptr<VideoStreamHandler> handler, std::shared_ptr<ServerDocumentVideoStreams> documentStreams)
    : m_connectionId(handler ? handler->connectionId() : 0)
    , m_handler(std::move(handler))
    , m_documentStreams(std::move(documentStreams))
{
}

// The id comes as an argument, so connectionId() can answer without a channel being made. The host
// is held weakly and is not kept alive by this object.
ServerDocumentConnectionVideoStreams::ServerDocumentConnectionVideoStreams(
    std::weak_ptr<Host> host, uint32_t connectionId, std::shared_ptr<ServerDocumentVideoStreams> documentStreams)
    : m_connectionId(connectionId)
    , m_host(std::move(host))
    , m_documentStreams(std::move(documentStreams))
{
}

uint32_t ServerDocumentConnectionVideoStreams::connectionId() const
{
    return m_connectionId;
}

// A channel once obtained is kept and the host is not asked again. If the host is gone or gives
// none, null comes back, the caller drops its message, and the next message tries again.
VideoStreamHandler* ServerDocumentConnectionVideoStreams::channel()
{
    if (!m_handler) {
        if (const std::shared_ptr<Host> host = m_host.lock())
            m_handler = host->videoChannel();
    }
    return m_handler.get();
}

// shared_from_this() needs the object to be owned by a shared pointer already and throws
// otherwise. The relay's result is not used here; a refusal because of another streamer reaches
// the client as an exception message.
void ServerDocumentConnectionVideoStreams::processVideoStreamStart(const QByteArray& nodeId,
                                                                   const QByteArray& displayName)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentStreams)
        m_documentStreams->addVideoSource(nodeId, displayName, shared_from_this());
}

void ServerDocumentConnectionVideoStreams::processVideoStreamStop(const QByteArray& nodeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentStreams)
        m_documentStreams->removeVideoSource(nodeId, shared_from_this());
}

void ServerDocumentConnectionVideoStreams::processVideoStreamPacket(const QByteArray& nodeId,
                                                                    const QByteArray& packet, uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentStreams)
        m_documentStreams->pushFrame(nodeId, packet, shared_from_this(), requestNumber);
}

// The frame does not come back from this call: the relay later calls videoStreamPacket() with the
// same request number.
void ServerDocumentConnectionVideoStreams::processVideoStreamRequestFrame(const QByteArray& nodeId,
                                                                          uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentStreams)
        m_documentStreams->pullFrame(nodeId, shared_from_this(), requestNumber);
}

// Passed on without a look at its severity: the relay decides what it means, depending on whether
// this client is the node's streamer.
void ServerDocumentConnectionVideoStreams::processVideoStreamException(const QByteArray& nodeId,
                                                                       const VideoStreamException& exception)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentStreams)
        m_documentStreams->videoStreamException(nodeId, exception, shared_from_this());
}

// The two ids serve as the return address: a response that comes back with them finds this
// connection and the right document on it.
void ServerDocumentConnectionVideoStreams::processWebRTCSignaling(const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentStreams)
        m_documentStreams->relayWebRTCSignaling(connectionId(), m_documentWireId, payload);
}

void ServerDocumentConnectionVideoStreams::processWebRTCSignalingResponse(const QByteArray&)
{
    FERROW_ASSERT_MAIN_THREAD();
}

void ServerDocumentConnectionVideoStreams::processWebRTCProducerAvailable(const QByteArray&, const QByteArray&,
                                                                          const QByteArray&, const QByteArray&)
{
    FERROW_ASSERT_MAIN_THREAD();
}

void ServerDocumentConnectionVideoStreams::processWebRTCProducerClosed(const QByteArray&, const QByteArray&,
                                                                       const QByteArray&)
{
    FERROW_ASSERT_MAIN_THREAD();
}

void ServerDocumentConnectionVideoStreams::videoStreamStarted(const QByteArray& nodeId, const QByteArray& displayName)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendVideoStreamStart(m_documentWireId, nodeId, displayName);
}

void ServerDocumentConnectionVideoStreams::videoStreamStopped(const QByteArray& nodeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendVideoStreamStop(m_documentWireId, nodeId);
}

void ServerDocumentConnectionVideoStreams::videoStreamPacket(const QByteArray& nodeId, const QByteArray& packet,
                                                             uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendVideoStreamPacket(m_documentWireId, nodeId, packet, requestNumber);
}

void ServerDocumentConnectionVideoStreams::videoStreamRequestFrame(const QByteArray& nodeId, uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendVideoStreamRequestFrame(m_documentWireId, nodeId, requestNumber);
}

void ServerDocumentConnectionVideoStreams::videoStreamException(const QByteArray& nodeId,
                                                                const VideoStreamException& exception)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendVideoStreamException(m_documentWireId, nodeId, exception);
}

// Uses the wire id passed in with the response, not m_documentWireId.
void ServerDocumentConnectionVideoStreams::sendWebRTCSignalingResponse(uint32_t documentWireId,
                                                                       const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendWebRTCSignalingResponse(documentWireId, payload);
}

void ServerDocumentConnectionVideoStreams::sendWebRTCProducerAvailable(const QByteArray& nodeId,
                                                                       const QByteArray& peerId,
                                                                       const QByteArray& producerId,
                                                                       const QByteArray& kind)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendWebRTCProducerAvailable(m_documentWireId, nodeId, peerId, producerId, kind);
}

void ServerDocumentConnectionVideoStreams::sendWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId,
                                                                    const QByteArray& producerId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (VideoStreamHandler* handler = channel())
        handler->sendWebRTCProducerClosed(m_documentWireId, nodeId, peerId, producerId);
}

} // namespace Korrin
