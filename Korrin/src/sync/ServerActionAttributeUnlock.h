#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeUnlock.h"

namespace Korrin {

// A client releases an attribute's lock it holds.
class ServerActionAttributeUnlock : public ActionT<MessageAttributeUnlock, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
