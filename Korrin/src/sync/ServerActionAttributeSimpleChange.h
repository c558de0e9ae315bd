#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeSimpleChange.h"

namespace Korrin {

class ServerAttribute;

// A client sets the value of a simple attribute it knows by its read id.
class ServerActionAttributeSimpleChange : public ActionT<MessageAttributeSimpleChange, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state) override;
    void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                 ServerTransactionState& state) override;

private:
    std::shared_ptr<ServerAttribute> forwardedAttribute(ServerDocumentConnection& source,
                                                        ServerTransactionState& state) const;
};

} // namespace Korrin
