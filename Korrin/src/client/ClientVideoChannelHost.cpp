/*
 * Links the video channel to the connection through a weak_ptr that each call locks anew. Errors
 * are passed on to the connection, and a lookup walks the document handler's replicas until one
 * has the requested wire id.
 */
#include "client/ClientVideoChannelHost.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientObjectMap.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "video/ClientDocumentConnectionVideoStreams.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

ClientVideoChannelHost::ClientVideoChannelHost(std::weak_ptr<ClientToServerConnectionInternal> connection)
    : m_connection(std::move(connection))
{
}

void ClientVideoChannelHost::stopAfterError(const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Once the connection is gone there is nothing left to stop, so the error is dropped.
    if (const auto connection = m_connection.lock())
        connection->stopAfterError(text);
}

ClientVideoChannelHost::Lookup ClientVideoChannelHost::findDocumentVideoStreams(uint32_t documentWireId)
{
    Lookup lookup;
    // Set before the early returns, so a lookup that finds nothing carries the class name too.
    lookup.documentClass = "std::shared_ptr<Korrin::DocumentConnection>";
    const auto connection = m_connection.lock();
    if (!connection || !connection->documentHandler())
        return lookup;
    for (const auto& replica : connection->documentHandler()->documentConnections()) {
        // A replica learns its wire id when it first sends; the connection's map has it from the subscription.
        uint32_t wireId = replica->documentWireId();
        // If a replica still reports 0 but the map gives 12 for its document, a request for 12
        // finds it; without this step it would be passed over.
        if (wireId == 0 && replica->documentInfo())
            wireId = connection->objectMap().wireIdOf(replica->documentInfo()->id());
        if (wireId != documentWireId)
            continue;
        lookup.documentFound = true;
        lookup.streams = replica->videoStreams();
        return lookup;
    }
    return lookup;
}

} // namespace Korrin
