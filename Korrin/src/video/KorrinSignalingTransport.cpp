/*
 * Passes a signalling payload and its document id unchanged to the shared video stream handler,
 * and drops the payload silently when there is no handler.
 */
#include "video/KorrinSignalingTransport_p.h"

#include "video/VideoStreamHandler.h"

namespace Korrin {

KorrinSignalingTransport::KorrinSignalingTransport(std::shared_ptr<VideoStreamHandler> handler)
    : m_handler(std::move(handler))
{
}

void KorrinSignalingTransport::sendSignaling(uint32_t documentWireId, const QByteArray& payload)
{
    if (m_handler)
        m_handler->sendWebRTCSignaling(documentWireId, payload);
}

} // namespace Korrin
