#pragma once

#include "protocol/ActionFactoryT.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageWriter.h"
#include "video/VideoStreamAction.h"

#include "brisko/BundleCore.h"
#include "ferrow/NotCopyable.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class MessageObject;
class MessageVideoStreamException;
class MessageVideoStreamPacket;
class MessageVideoStreamRequestFrame;
class MessageVideoStreamStart;
class MessageVideoStreamStop;
class MessageWebRTCProducerAvailable;
class MessageWebRTCProducerClosed;
class MessageWebRTCSignaling;
class MessageWebRTCSignalingResponse;
class VideoStreamException;

// The stream-6 channel of one sync connection, on either side: decodes each received bundle into
// actions, performs them through the hooks, and sends every video or WebRTC message as a bundle of
// its own. Belongs to the thread that services the transport (the Qt main thread); holds no lock.
class VideoStreamHandler : public Tolvik::TransportReceiver, Patterns::NotCopyable
{
public:
    VideoStreamHandler(std::shared_ptr<Tolvik::TransportManager> transport, unsigned int protocolVersion,
                       uint32_t connectionId);
    ~VideoStreamHandler() override;

    // Decodes the bundle and queues its actions; a bundle that fails to decode queues none of them and
    // stops the connection.
    void receiveData(int stream, const QByteArray& data) override;

    virtual void processVideoStreamStart(const MessageVideoStreamStart& message) = 0;
    virtual void processVideoStreamStop(const MessageVideoStreamStop& message) = 0;
    virtual void processVideoStreamPacket(const MessageVideoStreamPacket& message) = 0;
    virtual void processVideoStreamRequestFrame(const MessageVideoStreamRequestFrame& message) = 0;
    virtual void processVideoStreamException(const MessageVideoStreamException& message) = 0;
    virtual void processWebRTCSignaling(const MessageWebRTCSignaling& message) = 0;
    virtual void processWebRTCSignalingResponse(const MessageWebRTCSignalingResponse& message) = 0;
    virtual void processWebRTCProducerAvailable(const MessageWebRTCProducerAvailable& message) = 0;
    virtual void processWebRTCProducerClosed(const MessageWebRTCProducerClosed& message) = 0;

    // Performs and drops every queued action. Once an action failed and the connection was told to
    // stop, the rest are dropped unperformed.
    virtual void processIncomingMessages();

    // Ends the whole connection because of an error of this channel.
    virtual void stopAfterError(const QString& text) = 0;

    // Sends one message as one bundle on stream 6, at once. A field over its limit throws before
    // anything is sent.
    void sendMessage(const MessageObject& message);

    void sendVideoStreamStart(uint32_t documentWireId, const QByteArray& nodeId, const QByteArray& displayName);
    void sendVideoStreamStop(uint32_t documentWireId, const QByteArray& nodeId);
    void sendVideoStreamPacket(uint32_t documentWireId, const QByteArray& nodeId, const QByteArray& packet,
                               uint32_t requestNumber);
    void sendVideoStreamRequestFrame(uint32_t documentWireId, const QByteArray& nodeId, uint32_t requestNumber);
    void sendVideoStreamException(uint32_t documentWireId, const QByteArray& nodeId,
                                  const VideoStreamException& exception);
    void sendWebRTCSignaling(uint32_t documentWireId, const QByteArray& payload);
    void sendWebRTCSignalingResponse(uint32_t documentWireId, const QByteArray& payload);
    void sendWebRTCProducerAvailable(uint32_t documentWireId, const QByteArray& nodeId, const QByteArray& peerId,
                                     const QByteArray& producerId, const QByteArray& kind);
    void sendWebRTCProducerClosed(uint32_t documentWireId, const QByteArray& nodeId, const QByteArray& peerId,
                                  const QByteArray& producerId);

    uint32_t connectionId() const { return m_connectionId; }
    const MessageStatistics& statistics() const { return m_statistics; }
    size_t queuedActionCount() const { return m_incoming.size(); }

protected:
    // The class name printed in log lines.
    virtual const char* className() const;
    // True once this channel has asked its connection to stop.
    bool hasFailed() const { return m_failed; }

private:
    void fail(const QString& text);

    std::shared_ptr<Tolvik::TransportManager> m_transport;
    Brisko::BundleCore m_bundle;
    MessageStatistics m_statistics;
    MessageWriter m_writer;
    // One table for every channel, filled once.
    const ActionFactoryT<VideoStreamAction>& m_factory;
    std::vector<std::shared_ptr<VideoStreamAction>> m_incoming;
    uint32_t m_connectionId;
    bool m_failed = false;
};

} // namespace Korrin
