#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"

#include <memory>

namespace Korrin {

class ServerNode;

// A client introduces a vector attribute of a node with all its elements, or replaces the elements of one it
// introduces again.
class ServerActionAttributeVectorIntroduceFull
    : public ActionT<MessageAttributeVectorIntroduceFull, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;

private:
    void apply(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node);
};

} // namespace Korrin
