#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageAttributeVectorIntroduceOnlyId.h"

namespace Korrin {

// The server introduces a vector attribute with all its elements: its wire id is bound to the attribute's
// vector monitor (made when the attribute has none, without introducing it back) and the elements applied.
class ClientActionAttributeVectorIntroduceFull
    : public ActionT<MessageAttributeVectorIntroduceFull, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// Never made: no factory is registered, as no server sends it to a client.
class ClientActionAttributeVectorIntroduceOnlyId
    : public ActionT<MessageAttributeVectorIntroduceOnlyId, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server inserted one element.
class ClientActionAttributeVectorElementInsert
    : public ActionT<MessageAttributeVectorElementInsert, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server changed one element.
class ClientActionAttributeVectorElementChange
    : public ActionT<MessageAttributeVectorElementChanged, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server replaced all elements.
class ClientActionAttributeVectorChange : public ActionT<MessageAttributeVectorChanged, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server erased one element.
class ClientActionAttributeVectorElementErase
    : public ActionT<MessageAttributeVectorElementErased, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The factories of 106 and 108 to 111.
void registerClientAttributeVectorActions(ActionFactoryT<ClientNodeSyncAction>& factory);

} // namespace Korrin
