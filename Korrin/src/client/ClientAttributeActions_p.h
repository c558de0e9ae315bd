#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeUnlock.h"

namespace Korrin {

// The server names an attribute of a node with its value: binds the server's id to the attribute's monitor
// (made when there is none) and writes the value in without sending it back.
class ClientActionAttributeSimpleIntroduce
    : public ActionT<MessageAttributeSimpleIntroduce, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
    bool affects(DocumentConnectionInternal& replica, AttributeMonitorSimple& monitor) const override;
    void validate(DocumentConnectionInternal& replica, ClientTransactionState& state) override;
    void performInTransaction(DocumentConnectionInternal& replica, ClientTransactionState& state) override;

private:
    bool m_inTransaction = false;
};

// The server names an attribute without its value: binds the id to the monitor the attribute has.
class ClientActionAttributeIntroduceOnlyId
    : public ActionT<MessageAttributeIntroduceOnlyId, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// A new value of an attribute the server named before.
class ClientActionAttributeSimpleChange : public ActionT<MessageAttributeSimpleChange, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
    bool affects(DocumentConnectionInternal& replica, AttributeMonitorSimple& monitor) const override;
    void validate(DocumentConnectionInternal& replica, ClientTransactionState& state) override;
    void performInTransaction(DocumentConnectionInternal& replica, ClientTransactionState& state) override;

private:
    bool m_inTransaction = false;
};

// Who holds an attribute's lock: this client or another.
class ClientActionAttributeLock : public ActionT<MessageAttributeLock, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The attribute's lock is free again.
class ClientActionAttributeUnlock : public ActionT<MessageAttributeUnlock, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

void registerClientAttributeActions(ActionFactoryT<ClientNodeSyncAction>& factory);

} // namespace Korrin
