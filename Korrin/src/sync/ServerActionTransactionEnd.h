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
    // The refusal of a commit while the store's last write failed.
    static constexpr const char* kStoreCannotWrite =
        "The server cannot store changes now: its last write to the storage failed (a full disk?); try again later";

    void performTransactionAdd(ServerDocumentConnection& connection, ServerTransaction& transaction) override;
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
