#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"

#include <memory>

namespace Korrin {

class ServerNode;
struct ChangeOriginator;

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
    // Why the node cannot take the vector, asked by both paths: another kind of attribute under the name, or
    // a type other than the one the node type declares.
    enum class Refusal { None, NotVector, WrongType };
    Refusal refusal(const ServerNode& node) const;
    // Changes or adds the vector on behalf of originator.
    void apply(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node,
               const ChangeOriginator& originator);
};

} // namespace Korrin
