#pragma once

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// Where a WebRTC signalling client's payloads go: the document with the wire id, on the server's side.
class WebRTCSignalingTransport
{
public:
    virtual ~WebRTCSignalingTransport() = default;
    virtual void sendSignaling(uint32_t documentWireId, const QByteArray& payload) = 0;
};

} // namespace Korrin
