/*
 * Fills the decoder's table, which ties each message type id of the node-sync stream to the action
 * class built for it. The constructor does all the work, so a finished object can decode at once.
 * More ids can still be added through addFactory as long as the object is not const.
 */
#include "sync/ServerNodeSyncActionFactory.h"

#include "sync/ServerActionAttributeIntroduceOnlyId.h"
#include "sync/ServerActionAttributeLock.h"
#include "sync/ServerActionAttributeSimpleChange.h"
#include "sync/ServerActionAttributeSimpleIntroduce.h"
#include "sync/ServerActionAttributeUnlock.h"
#include "sync/ServerActionAttributeVectorChange.h"
#include "sync/ServerActionAttributeVectorElementActions.h"
#include "sync/ServerActionAttributeVectorIntroduceFull.h"
#include "sync/ServerActionNodeDeleteByGuid.h"
#include "sync/ServerActionNodeHostChange.h"
#include "sync/ServerActionNodeIntroduce.h"
#include "sync/ServerActionNodeIntroduceClientTransientNode.h"
#include "sync/ServerActionNodeIntroduceDocumentTransientRoot.h"
#include "sync/ServerActionNodeIntroduceRoot.h"
#include "sync/ServerActionNodeRepeatHostQuery.h"
#include "sync/ServerActionTransactionBegin.h"
#include "sync/ServerActionTransactionEnd.h"
#include "sync/ServerActionTransactionResponse.h"

namespace Korrin {

ServerNodeSyncActionFactory::ServerNodeSyncActionFactory()
    : ActionFactoryT<ServerNodeSyncAction>("ServerNodeSyncActionFactory")
{
    // A new client message needs a line here or among the channel's additions; without one, a
    // bundle that carries it is refused together with the known messages beside it.
    addFactory<ServerActionAttributeSimpleIntroduce>(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE);
    addFactory<ServerActionAttributeIntroduceOnlyId>(MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID);
    addFactory<ServerActionAttributeSimpleChange>(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE);
    addFactory<ServerActionAttributeLock>(MESSAGE_ATTRIBUTE_LOCK);
    addFactory<ServerActionAttributeUnlock>(MESSAGE_ATTRIBUTE_UNLOCK);
    addFactory<ServerActionTransactionBegin>(MESSAGE_TRANSACTION_BEGIN);
    addFactory<ServerActionTransactionEnd>(MESSAGE_TRANSACTION_END);
    addFactory<ServerActionTransactionResponse>(MESSAGE_TRANSACTION_RESPONSE);
    addFactory<ServerActionAttributeVectorIntroduceFull>(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL);
    addFactory<ServerActionAttributeVectorElementInsert>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT);
    // The ids of the element actions end in CHANGED and ERASED, the classes in Change and Erase.
    // MESSAGE_ATTRIBUTE_VECTOR_CHANGE below is a different id with a different class, so take care
    // not to swap the two.
    addFactory<ServerActionAttributeVectorElementChange>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED);
    addFactory<ServerActionAttributeVectorElementErase>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED);
    addFactory<ServerActionAttributeVectorChange>(MESSAGE_ATTRIBUTE_VECTOR_CHANGE);
    addFactory<ServerActionNodeIntroduceRoot>(MESSAGE_NODE_INTRODUCE_ROOT);
    addFactory<ServerActionNodeIntroduceDocumentTransientRoot>(MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT);
    addFactory<ServerActionNodeIntroduceClientTransientNode>(MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE);
    addFactory<ServerActionNodeIntroduce>(MESSAGE_NODE_INTRODUCE);
    addFactory<ServerActionNodeHostChange>(MESSAGE_NODE_HOST_CHANGE);
    addFactory<ServerActionNodeDeleteByGuid>(MESSAGE_NODE_DELETE_BY_GUID);
    addFactory<ServerActionNodeRepeatHostQuery>(MESSAGE_NODE_REPEAT_HOST_QUERY);
}

} // namespace Korrin
