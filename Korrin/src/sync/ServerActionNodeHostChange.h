#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeHostChange.h"

namespace Korrin {

// A client moves a node to another parent, or takes it out of its parent with host id 0.
class ServerActionNodeHostChange : public ActionT<MessageNodeHostChange, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
};

} // namespace Korrin
