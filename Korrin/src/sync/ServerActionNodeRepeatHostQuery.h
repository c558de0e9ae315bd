#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeRepeatHostQuery.h"

namespace Korrin {

// A client asks for the current parents of nodes it knows; answered with one reply for the known ones.
class ServerActionNodeRepeatHostQuery : public ActionT<MessageNodeRepeatHostQuery, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
