#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageTransactionBegin.h"

namespace Korrin {

// A client opens a transaction on the selected document.
class ServerActionTransactionBegin : public ActionT<MessageTransactionBegin, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
