#include "sync/ServerNodeSyncActionFactory.h"

#include "sync/ServerActionAttributeIntroduceOnlyId.h"
#include "sync/ServerActionAttributeLock.h"
#include "sync/ServerActionAttributeSimpleChange.h"
#include "sync/ServerActionAttributeSimpleIntroduce.h"
#include "sync/ServerActionAttributeUnlock.h"
#include "sync/ServerActionAttributeVectorChange.h"
#include "sync/ServerActionAttributeVectorElementActions.h"
#include "sync/ServerActionAttributeVectorIntroduceFull.h"
#include "sync/ServerActionTransactionBegin.h"
#include "sync/ServerActionTransactionEnd.h"
#include "sync/ServerActionTransactionResponse.h"

namespace Korrin {

ServerNodeSyncActionFactory::ServerNodeSyncActionFactory()
    : ActionFactoryT<ServerNodeSyncAction>("ServerNodeSyncActionFactory")
{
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
    addFactory<ServerActionAttributeVectorElementChange>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED);
    addFactory<ServerActionAttributeVectorElementErase>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED);
    addFactory<ServerActionAttributeVectorChange>(MESSAGE_ATTRIBUTE_VECTOR_CHANGE);
}

} // namespace Korrin
