#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeHostChange.h"

#include <memory>

namespace Korrin {

class ServerNode;

// A client moves a node to another parent, or takes it out of its parent with host id 0.
class ServerActionNodeHostChange : public ActionT<MessageNodeHostChange, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;

private:
    // The refusals of a move in a commit; reads only, so the move is checked again as it is applied.
    void checkMove(ServerDocumentConnection& connection, const ServerTransactionState& state,
                   const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent) const;
};

} // namespace Korrin
