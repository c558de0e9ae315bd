#pragma once

#include "video/VideoEncoder.h"

#include "ostrel/Node.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Futures {
class Executor;
}

namespace Korrin {

class VideoStreamCreator;
class VideoStreamException;
class VideoStreamHandler;
class WebRTCSignalingClient;

// The client side of the live video streams of one document: streams local frame sources of nodes
// on the server's request, watches remote streams through receivers, and tells of remote streams and
// WebRTC producers with the node events "stream-started", "stream-stopped",
// "webrtc-producer-available" and "webrtc-producer-closed". Belongs to the thread that pumps the
// client connection; encoding and decoding run on the video executor, one node at a time.
class ClientDocumentConnectionVideoStreams : public Ostrel::Node,
                                             public std::enable_shared_from_this<ClientDocumentConnectionVideoStreams>
{
public:
    enum State { INACTIVE = 0, STREAMING = 1, RECEIVING = 2 };

    struct StreamingState;

    ClientDocumentConnectionVideoStreams(std::shared_ptr<VideoStreamHandler> handler,
                                         std::shared_ptr<Futures::Executor> mainThreadExecutor,
                                         std::shared_ptr<Futures::Executor> videoExecutor);
    ~ClientDocumentConnectionVideoStreams() override;

    uint32_t documentWireId() const { return m_documentWireId; }
    void setDocumentWireId(uint32_t documentWireId) { m_documentWireId = documentWireId; }

    // The application's operations.
    void setVideoStreamCreator(const QByteArray& nodeId, std::shared_ptr<VideoStreamCreator> creator);
    void removeVideoStreamCreator(const QByteArray& nodeId);
    // A started receiver of the node's remote stream, or empty.
    std::shared_ptr<VideoStreamCreator> subscribeForVideoStream(const QByteArray& nodeId);
    void unsubscribeFromVideoStream(const QByteArray& nodeId);
    // Every node this object knows and does not stream itself, in node-id order.
    std::vector<QByteArray> remoteVideoStreamsList() const;
    QByteArray webrtcProducerForNode(const QByteArray& nodeId) const;
    bool isWebRTCAvailable() const { return m_webrtcAvailable; }
    // Makes the document's signalling client (replacing an earlier one with its callbacks); until then
    // signalling responses are dropped.
    void enableWebRTC();
    // The document's signalling client, for the application to set its callbacks and send the offer;
    // empty before enableWebRTC.
    std::shared_ptr<WebRTCSignalingClient> webRTCSignalingClient() const { return m_signalingClient; }
    void sendWebRTCSignaling(const QByteArray& payload);
    void sendVideoStreamStart(const QByteArray& nodeId, const QByteArray& displayName);
    void sendVideoStreamStop(const QByteArray& nodeId);
    // The node's state, INACTIVE for an unknown node; -1 when it has no entry.
    int nodeState(const QByteArray& nodeId) const;

    // Hooks of the client video channel, one per received message.
    void processVideoStreamStart(const QByteArray& nodeId, const QByteArray& displayName);
    void processVideoStreamStop(const QByteArray& nodeId);
    void processVideoStreamPacket(const QByteArray& nodeId, const QByteArray& packet, uint32_t requestNumber);
    void processVideoStreamRequestFrame(const QByteArray& nodeId, uint32_t requestNumber);
    void processVideoStreamException(const QByteArray& nodeId, const VideoStreamException& exception);
    void processWebRTCSignaling(const QByteArray& payload);
    void processWebRTCSignalingResponse(const QByteArray& payload);
    void processWebRTCProducerAvailable(const QByteArray& nodeId, const QByteArray& peerId,
                                        const QByteArray& producerId, const QByteArray& kind);
    void processWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId,
                                     const QByteArray& producerId);

private:
    std::shared_ptr<StreamingState> findState(const QByteArray& nodeId) const;
    std::shared_ptr<StreamingState> findOrCreateState(const QByteArray& nodeId);
    void sendException(const QByteArray& nodeId, const VideoStreamException& exception);
    void raise(const QByteArray& event, const std::vector<QByteArray>& strings);

    uint32_t m_documentWireId = 0;
    std::map<QByteArray, std::shared_ptr<StreamingState>> m_streams;
    std::shared_ptr<VideoStreamHandler> m_handler;
    VideoEncoder::Params m_encoderParams{20};
    std::shared_ptr<Futures::Executor> m_videoExecutor;
    std::shared_ptr<Futures::Executor> m_mainThreadExecutor;
    std::map<QByteArray, QByteArray> m_producersByNode;
    std::shared_ptr<WebRTCSignalingClient> m_signalingClient;
    bool m_webrtcAvailable = false;
};

} // namespace Korrin
