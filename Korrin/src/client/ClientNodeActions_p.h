#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageNodeDelete.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostReply.h"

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

// The server moved a node to another host; a move that would make the node its own descendant is not
// applied, and the server is asked to repeat the hosts instead.
class ClientActionNodeHostChange : public ActionT<MessageNodeHostChange, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server's current hosts of the nodes this client asked about: every listed node is detached first,
// then put under its host where that host is known and the move is not circular.
class ClientActionNodeRepeatHostReply : public ActionT<MessageNodeRepeatHostReply, ClientNodeSyncAction>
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
