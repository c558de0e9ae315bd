#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeVectorChanged.h"

namespace Korrin {

class ServerAttributeVectorContainer;

// A client replaces all elements of a vector attribute it knows by its read id.
class ServerActionAttributeVectorChange : public ActionT<MessageAttributeVectorChanged, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;

private:
    ServerAttributeVectorContainer& checkedAttribute(ServerDocumentConnection& connection) const;
};

} // namespace Korrin
