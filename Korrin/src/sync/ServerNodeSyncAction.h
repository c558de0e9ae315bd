#pragma once

#include "protocol/Action.h"

#include <memory>

namespace Korrin {

class ServerDocumentConnection;
class ServerNodeSyncHandler;
class ServerTransaction;
class ServerTransactionState;

// Base of the server's actions of the node-sync stream: one decoded node, attribute or transaction message
// and what the server does with it outside a transaction, inside a commit, or when a commit is forwarded to
// the document's creator. Owned through a shared pointer from decoding on; Qt main thread only.
class ServerNodeSyncAction : public Action, public std::enable_shared_from_this<ServerNodeSyncAction>
{
public:
    ~ServerNodeSyncAction() override;

    // Runs first for every decoded action, before the action reaches a document.
    virtual void performDocumentSelect(ServerNodeSyncHandler& handler);
    // Applies the action at once to the connection's document, without a transaction state.
    virtual void performDocumentSync(ServerDocumentConnection& connection);
    // Checks the action in a commit before anything is applied, once per commit; refusals are exceptions. It
    // writes only into the state and into the objects the commit creates (nodes, attributes, canvas documents).
    virtual void validate(ServerDocumentConnection& connection, ServerTransactionState& state);
    // Applies the action in a commit after every check passed, from what its validation left in the state.
    virtual void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state);
    // Called for every action that arrives while a transaction is open or a forwarded one is pending:
    // applied at once while forwards are pending, otherwise queued in the transaction.
    virtual void performTransactionAdd(ServerDocumentConnection& connection, ServerTransaction& transaction);
    // Whether the creator's connection can receive the action of a forwarded commit.
    virtual void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                                 ServerTransactionState& state);
    // Sends the action to the creator's connection in place of applying it.
    virtual void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state);
    // Whether the action may be applied outside a transaction in the documents that demand transactions.
    virtual bool isAllowedOutsideTransaction() const;

protected:
    // "<class name>::<operation> not implemented" as a std::logic_error.
    [[noreturn]] void throwNotImplemented(const char* operation) const;
};

} // namespace Korrin
