#include "video/ServerVideoStreamHandler.h"

#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/VideoStreamHandlerImpl-inl.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

template class VideoStreamHandlerImpl<ServerDocumentConnectionVideoStreams>;

void ServerVideoStreamHandler::receiveData(int stream, const QByteArray& data)
{
    FERROW_ASSERT_MAIN_THREAD();
    VideoStreamHandler::receiveData(stream, data);
    processIncomingMessages();
}

const char* ServerVideoStreamHandler::className() const
{
    return "ServerVideoStreamHandler";
}

} // namespace Korrin
