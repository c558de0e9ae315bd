#pragma once

#include "documents/DocumentChannelNodeSync.h"

#include <memory>

namespace Korrin {

class ServerNodeSyncHandler;

// A client's node-sync channel as its document channel sees it: the document connections by wire
// id. Holds the channel weakly; once it is gone every request finds nothing. Main thread only.
class ConnectionNodeSyncChannel : public DocumentChannelNodeSync {
public:
    explicit ConnectionNodeSyncChannel(const std::shared_ptr<ServerNodeSyncHandler>& handler) : m_handler(handler) {}

    std::shared_ptr<ServerDocumentSubscriber> findOrCreateDocumentSyncHandler(uint32_t wireId, bool viewOnly) override;
    std::shared_ptr<ServerDocumentSubscriber> findDocumentConnection(uint32_t wireId) const override;
    void enableNodeSync(uint32_t wireId) override;
    void unsubscribeDocument(uint32_t wireId) override;

private:
    std::weak_ptr<ServerNodeSyncHandler> m_handler;
};

} // namespace Korrin
