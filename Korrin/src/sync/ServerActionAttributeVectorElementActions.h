#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"

namespace Korrin {

// The three one-element changes of a vector attribute the client knows by its read id. They have no commit
// check: inside a transaction they apply when it ends without commit, and a commit holding one is refused.
class ServerActionAttributeVectorElementInsert
    : public ActionT<MessageAttributeVectorElementInsert, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
};

class ServerActionAttributeVectorElementChange
    : public ActionT<MessageAttributeVectorElementChanged, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
};

class ServerActionAttributeVectorElementErase
    : public ActionT<MessageAttributeVectorElementErased, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
};

} // namespace Korrin
