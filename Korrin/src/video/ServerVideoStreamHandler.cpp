#include "video/ServerVideoStreamHandler.h"

#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/VideoStreamHandlerImpl-inl.h"

namespace Korrin {

template class VideoStreamHandlerImpl<ServerDocumentConnectionVideoStreams>;

void ServerVideoStreamHandler::receiveData(int stream, const QByteArray& data)
{
    VideoStreamHandler::receiveData(stream, data);
    processIncomingMessages();
}

const char* ServerVideoStreamHandler::className() const
{
    return "ServerVideoStreamHandler";
}

} // namespace Korrin
