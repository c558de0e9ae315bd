#pragma once

#include "video/VideoEncoder.h"
#include "video/WebRTCSignalingRelay.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace Futures {
class Executor;
}

namespace Korrin {

class ServerDocumentConnectionVideoStreams;
class ServerDocumentVideoHost;
class VideoStreamException;

// The relay of the live video streams of one open document. A client announces a stream of a node;
// receivers pull frames one request at a time; requests wait in one queue per node and the streamer
// is asked once per batch. Each pushed frame is decoded once on the node's own low-priority worker
// thread and encoded again with every receiver's own encoder. Clients are known by their
// ServerDocumentConnectionVideoStreams, held weakly. Operations run on the Qt main thread; every
// message to a client is sent from it.
class ServerDocumentVideoStreams
{
public:
    using ConnectionStreams = std::shared_ptr<ServerDocumentConnectionVideoStreams>;

    // The document is held weakly; encoded frames reach their receivers through executor.
    ServerDocumentVideoStreams(const std::shared_ptr<ServerDocumentVideoHost>& document,
                               std::shared_ptr<Futures::Executor> executor);
    virtual ~ServerDocumentVideoStreams();

    ServerDocumentVideoStreams(const ServerDocumentVideoStreams&) = delete;
    ServerDocumentVideoStreams& operator=(const ServerDocumentVideoStreams&) = delete;

    // Message 600 from a client: true when source became the node's streamer.
    bool addVideoSource(const QByteArray& nodeId, const QByteArray& displayName, const ConnectionStreams& source);
    // Message 601 from the streamer: true when the stream stopped.
    bool removeVideoSource(const QByteArray& nodeId, const ConnectionStreams& source);
    // Message 602 from the streamer: true when the frame was accepted for decoding.
    bool pushFrame(const QByteArray& nodeId, const QByteArray& packet, const ConnectionStreams& source,
                   uint32_t requestNumber);
    // Message 603 from a receiver: true when the request was queued.
    bool pullFrame(const QByteArray& nodeId, const ConnectionStreams& receiver, uint32_t requestNumber);
    // Message 604 from either side.
    void videoStreamException(const QByteArray& nodeId, const VideoStreamException& exception,
                              const ConnectionStreams& source);
    // Message 605: handed to the document's signalling relay; without one it is logged and dropped.
    void relayWebRTCSignaling(uint32_t connectionId, uint32_t documentWireId, const QByteArray& payload);
    // Creates and starts the document's signalling relay once, for the document's own canvas id.
    void initWebRTCRelay(const WebRTCSignalingRelay::Config& config);
    const std::shared_ptr<WebRTCSignalingRelay>& webRTCRelay() const { return m_relay; }

    // A client leaves the document (called before it leaves the document's list): ends the streams
    // it sent and its part in the others, and collects every node that does not stream. Blocks until
    // the workers of the removed nodes have ended.
    void unsubscribe(const ConnectionStreams& connection);
    // Tells a newly subscribed client of every node that streams now, in node-id order, and of every
    // announced WebRTC producer.
    void notifyConnectionOnAvailableStreams(const ConnectionStreams& connection);

    // 600 / 601 for the node to each receiver still there; false when the node has no entry.
    bool videoStreamStarted(const QByteArray& nodeId, const QByteArray& displayName);
    bool videoStreamStopped(const QByteArray& nodeId);

    // Served to the signalling relay.
    void sendWebRTCSignalingResponseToConnection(uint32_t connectionId, uint32_t documentWireId,
                                                 const QByteArray& payload);
    void broadcastWebRTCProducerAvailable(const QByteArray& nodeId, const QByteArray& peerId,
                                          const QByteArray& producerId, const QByteArray& kind);
    void broadcastWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId,
                                       const QByteArray& producerId);
    bool isWebRTCStream(const QByteArray& nodeId) const;

    // The host document's id, empty when it is gone.
    QByteArray hostId() const;
    const VideoEncoder::Params& encoderParams() const { return m_encoderParams; }
    // Nodes with an entry (streaming or stopped), and their worker thread count, for tests and gauges.
    size_t streamingStateCount() const { return m_streamingStates.size(); }
    bool isStreaming(const QByteArray& nodeId) const;

    struct StreamingState;

private:
    void notifyEveryoneOnStreamStart(const QByteArray& nodeId, const QByteArray& displayName,
                                     const ConnectionStreams& source);
    void notifyEveryoneOnStreamStop(const QByteArray& nodeId, const ConnectionStreams& connection);
    void notifyReceiversOnException(const QByteArray& nodeId, const VideoStreamException& exception);
    void stopStreaming(const std::shared_ptr<StreamingState>& state, const ConnectionStreams& connection,
                       const QByteArray& nodeId);
    void stopReceiving(const std::shared_ptr<StreamingState>& state, const ConnectionStreams& connection);
    void onException(const std::shared_ptr<StreamingState>& state, const VideoStreamException& exception,
                     const ConnectionStreams& source);

    std::map<QByteArray, std::shared_ptr<StreamingState>> m_streamingStates;
    std::weak_ptr<ServerDocumentVideoHost> m_document;
    VideoEncoder::Params m_encoderParams;
    std::shared_ptr<Futures::Executor> m_executor;
    // The announced WebRTC producers by node, told to clients that subscribe later.
    struct Producer {
        QByteArray peerId;
        QByteArray producerId;
        QByteArray kind;
    };
    std::map<QByteArray, Producer> m_webrtcNodeIds;
    std::shared_ptr<WebRTCSignalingRelay> m_relay;
    // Lives as long as this object: the relay's hand-overs to the main thread test it there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Korrin
