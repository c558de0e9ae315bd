#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"

namespace Korrin {

// A client introduces a simple attribute of a node with its value, or sets the value of the node's attribute
// of that name and binds its read id to it.
class ServerActionAttributeSimpleIntroduce : public ActionT<MessageAttributeSimpleIntroduce, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
};

} // namespace Korrin
