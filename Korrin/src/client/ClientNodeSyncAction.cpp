#include "client/ClientNodeSyncAction.h"

#include "client/ClientTransaction.h"

#include "ferrow/StringUtils.h"

#include <stdexcept>
#include <typeinfo>

namespace Korrin {

namespace {

std::logic_error notImplemented(const ClientNodeSyncAction& action, const char* operation)
{
    return std::logic_error(Ferrow::StringUtils::demangle(typeid(action)).toStdString() + "::" + operation
                            + " not implemented");
}

} // namespace

ClientNodeSyncAction::~ClientNodeSyncAction() = default;

void ClientNodeSyncAction::performDocumentSelect(ClientNodeSyncHandler&)
{
}

void ClientNodeSyncAction::performDocumentSync(DocumentConnectionInternal&)
{
}

void ClientNodeSyncAction::performTransactionAdd(ClientTransaction& transaction)
{
    // shared_from_this throws std::bad_weak_ptr for an action that no shared pointer owns.
    transaction.addAction(shared_from_this());
}

bool ClientNodeSyncAction::affects(DocumentConnectionInternal&, AttributeMonitorSimple&) const
{
    return false;
}

void ClientNodeSyncAction::validate(DocumentConnectionInternal&, ClientTransactionState&)
{
    throw notImplemented(*this, "validate");
}

void ClientNodeSyncAction::performInTransaction(DocumentConnectionInternal&, ClientTransactionState&)
{
    throw notImplemented(*this, "performInTransaction");
}

} // namespace Korrin
