#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageTransactionEnd.h"

namespace Korrin {

// A client closes its transaction: commit (validate 1) or end without answer (validate 0). Outside a
// transaction a commit is answered as refused, so that its client does not wait; an end is ignored.
class ServerActionTransactionEnd : public ActionT<MessageTransactionEnd, ServerNodeSyncAction>
{
public:
    void performTransactionAdd(ServerDocumentConnection& connection, ServerTransaction& transaction) override;
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
