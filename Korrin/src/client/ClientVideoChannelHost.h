#pragma once

#include "video/VideoStreamHandlerHost.h"

#include <memory>

namespace Korrin {

class ClientDocumentConnectionVideoStreams;
class ClientToServerConnectionInternal;

// The client connection as its video channel sees it: errors stop the connection, and a document
// wire id names the video streams of the subscribed document that holds it. Holds the connection
// weakly; main thread only.
class ClientVideoChannelHost : public VideoStreamHandlerHost<ClientDocumentConnectionVideoStreams>
{
public:
    explicit ClientVideoChannelHost(std::weak_ptr<ClientToServerConnectionInternal> connection);

    void stopAfterError(const QString& text) override;
    Lookup findDocumentVideoStreams(uint32_t documentWireId) override;

private:
    std::weak_ptr<ClientToServerConnectionInternal> m_connection;
};

} // namespace Korrin
