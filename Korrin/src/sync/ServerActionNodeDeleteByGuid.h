#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeDeleteByGuid.h"

#include <memory>

namespace Korrin {

class ServerNode;

// A client deletes a node with everything below it; in the server index the canvases below go with it.
class ServerActionNodeDeleteByGuid : public ActionT<MessageNodeDeleteByGuid, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;

    // The refusals of deleting the node and its subtree in a commit; reads only, so the deletion is checked
    // again as it is applied.
    static void checkDeletion(ServerDocumentConnection& connection, const ServerTransactionState& state,
                              const std::shared_ptr<ServerNode>& node);
    // Children first: the password of each canvas document that goes with the node.
    static void validateRecursive(ServerDocumentConnection& connection, const ServerTransactionState& state,
                                  const std::shared_ptr<ServerNode>& node);
    // Children first: each node is recorded as deleted in the state.
    static void recordRecursive(ServerTransactionState& state, const std::shared_ptr<ServerNode>& node);
    // Children first: each node's canvas document and audit entry, then the node leaves its parent.
    static void deleteRecursive(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& parent,
                                const std::shared_ptr<ServerNode>& node);
};

} // namespace Korrin
