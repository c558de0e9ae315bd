#include "video/ServerDocumentConnectionVideoStreams.h"

#include "video/ServerDocumentVideoStreams.h"
#include "video/VideoStreamHandler.h"

namespace Korrin {

ServerDocumentConnectionVideoStreams::ServerDocumentConnectionVideoStreams(
    std::shared_ptr<VideoStreamHandler> handler, std::shared_ptr<ServerDocumentVideoStreams> documentStreams)
    : m_handler(std::move(handler))
    , m_documentStreams(std::move(documentStreams))
{
}

uint32_t ServerDocumentConnectionVideoStreams::connectionId() const
{
    return m_handler ? m_handler->connectionId() : 0;
}

void ServerDocumentConnectionVideoStreams::processVideoStreamStart(const QByteArray& nodeId,
                                                                   const QByteArray& displayName)
{
    if (m_documentStreams)
        m_documentStreams->addVideoSource(nodeId, displayName, shared_from_this());
}

void ServerDocumentConnectionVideoStreams::processVideoStreamStop(const QByteArray& nodeId)
{
    if (m_documentStreams)
        m_documentStreams->removeVideoSource(nodeId, shared_from_this());
}

void ServerDocumentConnectionVideoStreams::processVideoStreamPacket(const QByteArray& nodeId,
                                                                    const QByteArray& packet, uint32_t requestNumber)
{
    if (m_documentStreams)
        m_documentStreams->pushFrame(nodeId, packet, shared_from_this(), requestNumber);
}

void ServerDocumentConnectionVideoStreams::processVideoStreamRequestFrame(const QByteArray& nodeId,
                                                                          uint32_t requestNumber)
{
    if (m_documentStreams)
        m_documentStreams->pullFrame(nodeId, shared_from_this(), requestNumber);
}

void ServerDocumentConnectionVideoStreams::processVideoStreamException(const QByteArray& nodeId,
                                                                       const VideoStreamException& exception)
{
    if (m_documentStreams)
        m_documentStreams->videoStreamException(nodeId, exception, shared_from_this());
}

void ServerDocumentConnectionVideoStreams::processWebRTCSignaling(const QByteArray& payload)
{
    if (m_documentStreams)
        m_documentStreams->relayWebRTCSignaling(connectionId(), m_documentWireId, payload);
}

void ServerDocumentConnectionVideoStreams::processWebRTCSignalingResponse(const QByteArray&)
{
}

void ServerDocumentConnectionVideoStreams::processWebRTCProducerAvailable(const QByteArray&, const QByteArray&,
                                                                          const QByteArray&, const QByteArray&)
{
}

void ServerDocumentConnectionVideoStreams::processWebRTCProducerClosed(const QByteArray&, const QByteArray&,
                                                                       const QByteArray&)
{
}

void ServerDocumentConnectionVideoStreams::videoStreamStarted(const QByteArray& nodeId, const QByteArray& displayName)
{
    if (m_handler)
        m_handler->sendVideoStreamStart(m_documentWireId, nodeId, displayName);
}

void ServerDocumentConnectionVideoStreams::videoStreamStopped(const QByteArray& nodeId)
{
    if (m_handler)
        m_handler->sendVideoStreamStop(m_documentWireId, nodeId);
}

void ServerDocumentConnectionVideoStreams::videoStreamPacket(const QByteArray& nodeId, const QByteArray& packet,
                                                             uint32_t requestNumber)
{
    if (m_handler)
        m_handler->sendVideoStreamPacket(m_documentWireId, nodeId, packet, requestNumber);
}

void ServerDocumentConnectionVideoStreams::videoStreamRequestFrame(const QByteArray& nodeId, uint32_t requestNumber)
{
    if (m_handler)
        m_handler->sendVideoStreamRequestFrame(m_documentWireId, nodeId, requestNumber);
}

void ServerDocumentConnectionVideoStreams::videoStreamException(const QByteArray& nodeId,
                                                                const VideoStreamException& exception)
{
    if (m_handler)
        m_handler->sendVideoStreamException(m_documentWireId, nodeId, exception);
}

void ServerDocumentConnectionVideoStreams::sendWebRTCSignalingResponse(uint32_t documentWireId,
                                                                       const QByteArray& payload)
{
    if (m_handler)
        m_handler->sendWebRTCSignalingResponse(documentWireId, payload);
}

void ServerDocumentConnectionVideoStreams::sendWebRTCProducerAvailable(const QByteArray& nodeId,
                                                                       const QByteArray& peerId,
                                                                       const QByteArray& producerId,
                                                                       const QByteArray& kind)
{
    if (m_handler)
        m_handler->sendWebRTCProducerAvailable(m_documentWireId, nodeId, peerId, producerId, kind);
}

void ServerDocumentConnectionVideoStreams::sendWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId,
                                                                    const QByteArray& producerId)
{
    if (m_handler)
        m_handler->sendWebRTCProducerClosed(m_documentWireId, nodeId, peerId, producerId);
}

} // namespace Korrin
