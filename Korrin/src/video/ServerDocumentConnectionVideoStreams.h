#pragma once

#include "video/VideoStreamHandlerHost.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocumentVideoStreams;
class VideoStreamException;
class VideoStreamHandler;

// Joins one client's link to an open document to the document's video relay: passes the client's
// video messages on with itself as the client's identity, and sends the relay's messages to the
// client through the connection's video channel. Always held by shared pointer; main thread only.
class ServerDocumentConnectionVideoStreams : public std::enable_shared_from_this<ServerDocumentConnectionVideoStreams>
{
public:
    using Host = VideoStreamHandlerHost<ServerDocumentConnectionVideoStreams>;

    ServerDocumentConnectionVideoStreams(std::shared_ptr<VideoStreamHandler> handler,
                                         std::shared_ptr<ServerDocumentVideoStreams> documentStreams);
    // The channel of the host's connection (of that id) is asked for when the first message goes to the client:
    // most clients never take part in a video, and their connections make no channel.
    ServerDocumentConnectionVideoStreams(std::weak_ptr<Host> host, uint32_t connectionId,
                                         std::shared_ptr<ServerDocumentVideoStreams> documentStreams);

    uint32_t documentWireId() const { return m_documentWireId; }
    void setDocumentWireId(uint32_t documentWireId) { m_documentWireId = documentWireId; }
    // The client connection's id, 0 without a channel.
    uint32_t connectionId() const;
    // The channel once given or made; empty before.
    const std::shared_ptr<VideoStreamHandler>& handler() const { return m_handler; }
    const std::shared_ptr<ServerDocumentVideoStreams>& documentStreams() const { return m_documentStreams; }

    // Messages from the client.
    void processVideoStreamStart(const QByteArray& nodeId, const QByteArray& displayName);
    void processVideoStreamStop(const QByteArray& nodeId);
    void processVideoStreamPacket(const QByteArray& nodeId, const QByteArray& packet, uint32_t requestNumber);
    void processVideoStreamRequestFrame(const QByteArray& nodeId, uint32_t requestNumber);
    void processVideoStreamException(const QByteArray& nodeId, const VideoStreamException& exception);
    void processWebRTCSignaling(const QByteArray& payload);
    // Messages only the server sends: ignored.
    void processWebRTCSignalingResponse(const QByteArray& payload);
    void processWebRTCProducerAvailable(const QByteArray& nodeId, const QByteArray& peerId,
                                        const QByteArray& producerId, const QByteArray& kind);
    void processWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId,
                                     const QByteArray& producerId);

    // Messages to the client, sent at once with this document connection's wire id.
    void videoStreamStarted(const QByteArray& nodeId, const QByteArray& displayName);
    void videoStreamStopped(const QByteArray& nodeId);
    void videoStreamPacket(const QByteArray& nodeId, const QByteArray& packet, uint32_t requestNumber);
    void videoStreamRequestFrame(const QByteArray& nodeId, uint32_t requestNumber);
    void videoStreamException(const QByteArray& nodeId, const VideoStreamException& exception);
    void sendWebRTCSignalingResponse(uint32_t documentWireId, const QByteArray& payload);
    void sendWebRTCProducerAvailable(const QByteArray& nodeId, const QByteArray& peerId, const QByteArray& producerId,
                                     const QByteArray& kind);
    void sendWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId, const QByteArray& producerId);

private:
    // The channel, asked of the host at the first message to the client; null when there is none.
    VideoStreamHandler* channel();

    uint32_t m_documentWireId = 0;
    uint32_t m_connectionId = 0;
    std::shared_ptr<VideoStreamHandler> m_handler;
    std::weak_ptr<Host> m_host;
    std::shared_ptr<ServerDocumentVideoStreams> m_documentStreams;
};

} // namespace Korrin
