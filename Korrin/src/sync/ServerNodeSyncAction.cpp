/*
 * Supplies the default behaviour of a node-sync action, so that a concrete action overrides just
 * the stages it takes part in. The two immediate stages do nothing by default, while the commit
 * and forward stages throw a std::logic_error that names the run-time class and the stage. An
 * action that arrives during a transaction is queued in it.
 */
#include "sync/ServerNodeSyncAction.h"

#include "sync/ServerTransaction.h"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Korrin {

namespace {

// The namespace-qualified name of the action's run-time class.
std::string className(const ServerNodeSyncAction& action)
{
    const char* mangled = typeid(action).name();
    int status = 0;
    // With a null output buffer __cxa_demangle allocates the result with malloc, hence std::free
    // below. On failure it returns null, which free accepts, and the mangled name is used.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return name;
}

} // namespace

ServerNodeSyncAction::~ServerNodeSyncAction() = default;

void ServerNodeSyncAction::performDocumentSelect(ServerNodeSyncHandler&) {}

void ServerNodeSyncAction::performDocumentSync(ServerDocumentConnection&) {}

void ServerNodeSyncAction::validate(ServerDocumentConnection&, ServerTransactionState&)
{
    throwNotImplemented("validate");
}

void ServerNodeSyncAction::performInTransaction(ServerDocumentConnection&, ServerTransactionState&)
{
    throwNotImplemented("performInTransaction");
}

void ServerNodeSyncAction::performTransactionAdd(ServerDocumentConnection&, ServerTransaction& transaction)
{
    // The action must already be owned by a shared_ptr here, or shared_from_this throws.
    transaction.addAction(shared_from_this());
}

void ServerNodeSyncAction::validateForward(ServerDocumentConnection&, ServerDocumentConnection&,
                                           ServerTransactionState&)
{
    throwNotImplemented("validateForward");
}

void ServerNodeSyncAction::forward(ServerDocumentConnection&, ServerDocumentConnection&, ServerTransactionState&)
{
    throwNotImplemented("forward");
}

bool ServerNodeSyncAction::isAllowedOutsideTransaction() const
{
    return false;
}

void ServerNodeSyncAction::throwNotImplemented(const char* operation) const
{
    throw std::logic_error(className(*this) + "::" + operation + " not implemented");
}

} // namespace Korrin
