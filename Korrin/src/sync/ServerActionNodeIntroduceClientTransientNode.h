#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeIntroduce.h"

namespace Korrin {

// A client introduces its own transient node: kept by the document while the connection lasts, never stored.
class ServerActionNodeIntroduceClientTransientNode : public ActionT<MessageNodeIntroduce, ServerNodeSyncAction>
{
public:
    ServerActionNodeIntroduceClientTransientNode() { m_message.type = MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE; }

    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
