#pragma once

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocumentSubscriber;

// What the document channel needs of the same client's node-sync handler: the client's document
// connections by wire id. The node-sync handler implements it; the channel holds it weakly.
class DocumentChannelNodeSync
{
public:
    virtual ~DocumentChannelNodeSync() = default;

    // The document connection of the wire id, created when missing; null when the handler refuses
    // it (a second link under the wire id with the other view-only flag).
    virtual std::shared_ptr<ServerDocumentSubscriber> findOrCreateDocumentSyncHandler(uint32_t wireId,
                                                                                     bool viewOnly) = 0;
    // The document connection of the wire id, or null.
    virtual std::shared_ptr<ServerDocumentSubscriber> findDocumentConnection(uint32_t wireId) const = 0;
    // Lets the client change the document of the wire id's connection.
    virtual void enableNodeSync(uint32_t wireId) = 0;
    virtual void unsubscribeDocument(uint32_t wireId) = 0;
};

} // namespace Korrin
