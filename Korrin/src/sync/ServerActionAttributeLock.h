#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeLock.h"

namespace Korrin {

// A client asks for an attribute's lock; when another client holds it, the client is told who.
class ServerActionAttributeLock : public ActionT<MessageAttributeLock, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
