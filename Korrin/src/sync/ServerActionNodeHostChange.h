#pragma once

#include "sync/ServerNodeSyncAction.h"
#include "sync/ServerTransaction.h"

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

    // The commit's actions with each detach that a later action needs done (state.needsDetach) replaced by the
    // node's next move, brought forward to the detach's place: every change is then one that subscribers can
    // follow, a move from one parent to another. The result is validated again.
    static ServerTransaction::ActionList moveStraightWhereNeeded(const ServerTransaction::ActionList& actions,
                                                                 const ServerTransactionState& state);

private:
    // The refusals of a move in a commit, against the tree as the state shows it; reads only, so the move is
    // checked again as it is applied.
    void checkMove(ServerDocumentConnection& connection, const ServerTransactionState& state,
                   const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent) const;
    // A move to no parent; the root's one changes nothing.
    bool isDetach() const { return m_message.hostWireId == 0; }
    bool isRootDetach(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node) const;
};

} // namespace Korrin
