#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageTransactionResponse.h"

namespace Korrin {

// The creator's answer to a transaction forwarded to it: answers the client that committed it, under that
// client's own id. A stray answer is ignored.
class ServerActionTransactionResponse : public ActionT<MessageTransactionResponse, ServerNodeSyncAction>
{
public:
    void performTransactionAdd(ServerDocumentConnection& connection, ServerTransaction& transaction) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
