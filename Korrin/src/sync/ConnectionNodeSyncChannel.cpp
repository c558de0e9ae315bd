#include "sync/ConnectionNodeSyncChannel.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

std::shared_ptr<ServerDocumentSubscriber> ConnectionNodeSyncChannel::findOrCreateDocumentSyncHandler(uint32_t wireId,
                                                                                                   bool viewOnly)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNodeSyncHandler> handler = m_handler.lock();
    if (!handler)
        return nullptr;
    try {
        return handler->findOrCreateDocumentSyncHandler(wireId, viewOnly);
    } catch (const std::exception& e) {
        // A link under the wire id with the other view-only flag, or a wire id no document holds.
        Ferrow::Trace::warning("ConnectionNodeSyncChannel::findOrCreateDocumentSyncHandler # %u: %s", wireId, e.what());
        return nullptr;
    }
}

std::shared_ptr<ServerDocumentSubscriber> ConnectionNodeSyncChannel::findDocumentConnection(uint32_t wireId) const
{
    const std::shared_ptr<ServerNodeSyncHandler> handler = m_handler.lock();
    return handler ? handler->findDocumentSyncHandler(wireId) : nullptr;
}

void ConnectionNodeSyncChannel::enableNodeSync(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNodeSyncHandler> handler = m_handler.lock();
    if (const std::shared_ptr<ServerDocumentConnection> connection = handler ? handler->findDocumentSyncHandler(wireId) : nullptr)
        connection->enableNodeSync();
}

void ConnectionNodeSyncChannel::unsubscribeDocument(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const std::shared_ptr<ServerNodeSyncHandler> handler = m_handler.lock())
        handler->unsubscribeDocument(wireId);
}

} // namespace Korrin
