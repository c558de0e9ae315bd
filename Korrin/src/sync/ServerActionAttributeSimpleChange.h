#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeSimpleChange.h"

#include <memory>

namespace Korrin {

class ChangeHandler;
class ServerAttribute;

// A client sets the value of a simple attribute it knows by its read id.
class ServerActionAttributeSimpleChange : public ActionT<MessageAttributeSimpleChange, ServerNodeSyncAction>
{
public:
    ServerActionAttributeSimpleChange();
    ~ServerActionAttributeSimpleChange() override;

    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state) override;
    void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                 ServerTransactionState& state) override;

private:
    // The refusals of a change in a commit, before the change handlers: the attribute the read id names, its
    // lock and the client-state rules. Reads only, so the change is checked again as it is applied.
    std::shared_ptr<ServerAttribute> checkedAttribute(ServerDocumentConnection& connection,
                                                      const ServerTransactionState& state) const;
    // The refusals of a change that no handler takes over: the value's type and the permission.
    void checkPlainChange(ServerDocumentConnection& connection, const ServerTransactionState& state,
                          const std::shared_ptr<ServerAttribute>& attribute) const;
    std::shared_ptr<ServerAttribute> forwardedAttribute(ServerDocumentConnection& source,
                                                        ServerTransactionState& state) const;

    // Takes the change over in a commit when the document's rules need more than the new value.
    std::unique_ptr<ChangeHandler> m_handler;
};

} // namespace Korrin
