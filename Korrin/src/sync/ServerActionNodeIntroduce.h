#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeIntroduce.h"

#include <memory>

namespace Korrin {

class ServerNode;

// A client introduces a node below a parent it knows. In the server index a canvas node also creates its
// canvas document, and a folder node gets its owner.
class ServerActionNodeIntroduce : public ActionT<MessageNodeIntroduce, ServerNodeSyncAction>
{
public:
    ServerActionNodeIntroduce() { m_message.type = MESSAGE_NODE_INTRODUCE; }

    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state) override;
    void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                 ServerTransactionState& state) override;
    bool isAllowedOutsideTransaction() const override { return true; }

    // The canvas document of a new canvas node, kept in the state until the commit adds it to the server.
    static void prepareNewCanvas(ServerDocumentConnection& connection, ServerTransactionState& state,
                                 const std::shared_ptr<ServerNode>& canvasNode, const std::shared_ptr<ServerNode>& parent);
    static void createNewCanvas(ServerDocumentConnection& connection, ServerTransactionState& state,
                                const std::shared_ptr<ServerNode>& canvasNode);

private:
    // A node named as its own host would be kept by nobody: neither stored nor sent on.
    bool isOwnHost() const { return m_message.hostWireId != 0 && m_message.hostWireId == m_message.wireId; }
};

} // namespace Korrin
