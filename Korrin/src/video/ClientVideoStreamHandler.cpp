/*
 * Instantiates the shared handler template for ClientDocumentConnectionVideoStreams, matching the
 * header's extern declaration, and supplies the handler's class name.
 */
#include "video/ClientVideoStreamHandler.h"

#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/VideoStreamHandlerImpl-inl.h"

namespace Korrin {

template class VideoStreamHandlerImpl<ClientDocumentConnectionVideoStreams>;

const char* ClientVideoStreamHandler::className() const
{
    return "ClientVideoStreamHandler";
}

} // namespace Korrin
