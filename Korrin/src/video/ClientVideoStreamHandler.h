#pragma once

#include "video/VideoStreamHandlerImpl.h"

namespace Korrin {

class ClientDocumentConnectionVideoStreams;

extern template class VideoStreamHandlerImpl<ClientDocumentConnectionVideoStreams>;

// The client's video channel of one connection. Received actions wait until the connection's pump
// calls processIncomingMessages, after its node-sync actions, so video never overtakes document changes.
class ClientVideoStreamHandler : public VideoStreamHandlerImpl<ClientDocumentConnectionVideoStreams>
{
public:
    using VideoStreamHandlerImpl::VideoStreamHandlerImpl;

protected:
    const char* className() const override;
};

} // namespace Korrin
