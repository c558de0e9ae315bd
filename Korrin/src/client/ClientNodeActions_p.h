#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageNodeDelete.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeIntroduce.h"

namespace Korrin {

// The server introduces the document's root node.
class ClientActionNodeIntroduceRoot : public ActionT<MessageNodeIntroduce, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server names the document's shared transient root.
class ClientActionNodeIntruceDocumentTransientRoot : public ActionT<MessageNodeIntroduce, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server introduces a node: an unknown one is created under its host, a known one only linked.
class ClientActionNodeIntroduce : public ActionT<MessageNodeIntroduce, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server deleted the node of a read id.
class ClientActionNodeDelete : public ActionT<MessageNodeDelete, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server deleted (reason 0) or hid (reason 1) the node of a guid.
class ClientActionNodeDeleteByGuid : public ActionT<MessageNodeDeleteByGuid, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

void registerClientNodeActions(ActionFactoryT<ClientNodeSyncAction>& factory);

} // namespace Korrin
