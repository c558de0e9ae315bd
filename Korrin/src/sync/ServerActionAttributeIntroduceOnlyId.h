#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"

namespace Korrin {

// A client names an attribute of a node by a read id without sending a value; an attribute the node lacks is
// created without a value.
class ServerActionAttributeIntroduceOnlyId : public ActionT<MessageAttributeIntroduceOnlyId, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
