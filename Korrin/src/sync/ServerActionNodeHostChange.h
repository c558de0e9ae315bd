#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeHostChange.h"

#include <memory>
#include <vector>

namespace Korrin {

class ServerNode;

// A client moves a node to another parent, or takes it out of its parent with host id 0.
class ServerActionNodeHostChange : public ActionT<MessageNodeHostChange, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;

    // Marks each move to no parent of a commit that a later move of the same node follows, as the client
    // library sends a move: such a detach is neither checked nor applied, and the node goes straight from
    // its parent to the later one.
    static void passOverDetachesFollowedByMoves(const std::vector<std::shared_ptr<ServerNodeSyncAction>>& actions);

private:
    // The refusals of a move in a commit, against the tree as the state shows it; reads only, so the move is
    // checked again as it is applied.
    void checkMove(ServerDocumentConnection& connection, const ServerTransactionState& state,
                   const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent) const;
    // Whether the move changes nothing: a detach passed over, or the root's move to no parent.
    bool isPassedOver(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node) const;

    bool m_passedOver = false;
};

} // namespace Korrin
