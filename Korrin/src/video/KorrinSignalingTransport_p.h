#pragma once

#include "video/WebRTCSignalingTransport.h"

#include <memory>

namespace Korrin {

class VideoStreamHandler;

// Sends signalling payloads as message 605 on the connection's video channel, which it keeps alive.
class KorrinSignalingTransport : public WebRTCSignalingTransport
{
public:
    explicit KorrinSignalingTransport(std::shared_ptr<VideoStreamHandler> handler);
    void sendSignaling(uint32_t documentWireId, const QByteArray& payload) override;

private:
    std::shared_ptr<VideoStreamHandler> m_handler;
};

} // namespace Korrin
