#pragma once

#include "video/VideoStreamHandler.h"
#include "video/VideoStreamHandlerHost.h"

#include <map>

namespace Korrin {

// The channel of one side: routes every received message to the video streams of the document its
// documentWireId names, through the connection that owns the channel. The connection is held weakly;
// a message for a document that cannot be found is dropped with a log line. Definitions are in
// VideoStreamHandlerImpl-inl.h, instantiated once per side.
template <typename Streams>
class VideoStreamHandlerImpl : public VideoStreamHandler
{
public:
    using Host = VideoStreamHandlerHost<Streams>;

    VideoStreamHandlerImpl(std::shared_ptr<Tolvik::TransportManager> transport, unsigned int protocolVersion,
                           uint32_t connectionId, std::weak_ptr<Host> host);

    void processVideoStreamStart(const MessageVideoStreamStart& message) override;
    void processVideoStreamStop(const MessageVideoStreamStop& message) override;
    void processVideoStreamPacket(const MessageVideoStreamPacket& message) override;
    void processVideoStreamRequestFrame(const MessageVideoStreamRequestFrame& message) override;
    void processVideoStreamException(const MessageVideoStreamException& message) override;
    void processWebRTCSignaling(const MessageWebRTCSignaling& message) override;
    void processWebRTCSignalingResponse(const MessageWebRTCSignalingResponse& message) override;
    void processWebRTCProducerAvailable(const MessageWebRTCProducerAvailable& message) override;
    void processWebRTCProducerClosed(const MessageWebRTCProducerClosed& message) override;

    void stopAfterError(const QString& text) override;

    // The document's video streams, cached by wire id; a cached one that is gone is looked up again.
    std::shared_ptr<Streams> documentVideoStreamsByWireId(uint32_t documentWireId);

private:
    std::weak_ptr<Host> m_host;
    std::map<uint32_t, std::weak_ptr<Streams>> m_streamsByWireId;
};

} // namespace Korrin
