#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace Korrin {

class ChangeHandler;
class ServerNode;

// A client introduces a simple attribute of a node with its value, or sets the value of the node's attribute
// of that name and binds its read id to it.
class ServerActionAttributeSimpleIntroduce : public ActionT<MessageAttributeSimpleIntroduce, ServerNodeSyncAction>
{
public:
    ServerActionAttributeSimpleIntroduce();
    ~ServerActionAttributeSimpleIntroduce() override;

    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state) override;
    void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                 ServerTransactionState& state) override;

    // The attribute's node and that node's write id in the creator's connection.
    std::pair<std::shared_ptr<ServerNode>, uint32_t> mapNode(ServerDocumentConnection& source,
                                                             ServerDocumentConnection& target,
                                                             ServerTransactionState& state) const;

private:
    // Logs a value refused outside a transaction because it does not decode as its type.
    void warnInvalid() const;
    // Records the value in a client-state commit, for the checks of the actions after this one.
    void planClientStateValue(ServerDocumentConnection& connection, ServerTransactionState& state,
                              const ServerNode& node, uint32_t typeId) const;

    // Takes the introduction over in a commit when the document's rules need more than the new value.
    std::unique_ptr<ChangeHandler> m_handler;
};

} // namespace Korrin
