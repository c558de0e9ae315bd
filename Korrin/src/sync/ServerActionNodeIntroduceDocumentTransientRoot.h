#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageNodeIntroduce.h"

namespace Korrin {

// A client names the document's one transient root under its own id; the document makes it when needed.
class ServerActionNodeIntroduceDocumentTransientRoot : public ActionT<MessageNodeIntroduce, ServerNodeSyncAction>
{
public:
    ServerActionNodeIntroduceDocumentTransientRoot() { m_message.type = MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT; }

    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
