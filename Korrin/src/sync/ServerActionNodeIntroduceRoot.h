#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeIntroduce.h"

#include <memory>

namespace Korrin {

class ServerNode;

// A client introduces the root of its document, or binds its id to the root the document already has.
class ServerActionNodeIntroduceRoot : public ActionT<MessageNodeIntroduce, ServerNodeSyncAction>
{
public:
    ServerActionNodeIntroduceRoot() { m_message.type = MESSAGE_NODE_INTRODUCE_ROOT; }

    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state) override;
    void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                 ServerTransactionState& state) override;
    bool isAllowedOutsideTransaction() const override { return true; }

private:
    // The document's root, or null when it has none; a root of another guid is refused with the text given.
    std::shared_ptr<ServerNode> existingRoot(const ServerDocumentConnection& connection, const char* refusal) const;
    std::shared_ptr<ServerNode> createRoot(ServerDocumentConnection& connection) const;
    // Sets the owner, makes the node the document's root and tells the sender the owner it got.
    void attachRoot(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node);
};

} // namespace Korrin
