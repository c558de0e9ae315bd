#pragma once

#include "video/VideoStreamHandlerImpl.h"

namespace Korrin {

class ServerDocumentConnectionVideoStreams;

extern template class VideoStreamHandlerImpl<ServerDocumentConnectionVideoStreams>;

// The server's video channel of one client connection: performs every action of a received bundle
// within the transport's delivery call, on the main thread.
class ServerVideoStreamHandler : public VideoStreamHandlerImpl<ServerDocumentConnectionVideoStreams>
{
public:
    using VideoStreamHandlerImpl::VideoStreamHandlerImpl;

    void receiveData(int stream, const QByteArray& data) override;

protected:
    const char* className() const override;
};

} // namespace Korrin
