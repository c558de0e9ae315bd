/*
 * Pins down what an action or validator does when it overrides nothing. Two minimal actions show
 * the defaults of ClientNodeSyncAction: it syncs with the document, affects no monitor and refuses
 * validation and transaction use with an exception that names its class. The tests also check how
 * actions join a transaction and that a manager starts without an attribute validator. No
 * connection is opened.
 */
#include "client/ClientAttributeActionsValidator.h"
#include "client/ClientNodeSyncAction.h"
#include "client/ClientTransaction.h"
#include "client/ConnectionManager.h"
#include "protocol/ActionT.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageDocumentBegin.h"

#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <memory>

namespace Korrin {
// Declarations are enough here, because the tests only pass references to these types and never
// use their members.
class DocumentConnectionInternal;
class ClientTransactionState;
class AttributeMonitorSimple;
}

namespace {

// An action that keeps every default of the base.
class PlainAction : public Korrin::ActionT<Korrin::MessageDocumentBegin, Korrin::ClientNodeSyncAction>
{
};

// The class name and its unnamed namespace are part of the expected exception texts, so renaming
// or moving this class changes them.
class LockLike : public Korrin::ActionT<Korrin::MessageAttributeLock, Korrin::ClientNodeSyncAction>
{
};

// The defaults never look at the replica, the state or the monitor they are given.
Korrin::DocumentConnectionInternal& noReplica() { return *reinterpret_cast<Korrin::DocumentConnectionInternal*>(16); }
Korrin::ClientTransactionState& noState() { return *reinterpret_cast<Korrin::ClientTransactionState*>(16); }
Korrin::AttributeMonitorSimple& noMonitor() { return *reinterpret_cast<Korrin::AttributeMonitorSimple*>(16); }

TEST(ClientNodeSyncAction, DefaultsSyncTouchNothingAndRefuseValidationWithTheClassName)
{
    auto action = std::make_shared<LockLike>();
    EXPECT_EQ(action->kind(), Korrin::ClientNodeSyncAction::DocumentSync);
    EXPECT_FALSE(action->affects(noReplica(), noMonitor()));
    // The thrown text starts with the name of the derived class, not of the base, so it tells
    // which action lacks the override.
    const std::string validate =
        TestSupport::thrownText<std::logic_error>([&] { action->validate(noReplica(), noState()); });
    EXPECT_EQ(validate, "(anonymous namespace)::LockLike::validate not implemented");
    EXPECT_EQ(TestSupport::thrownText<std::logic_error>([&] { action->performInTransaction(noReplica(), noState()); }),
              "(anonymous namespace)::LockLike::performInTransaction not implemented");
}

TEST(ClientNodeSyncAction, JoiningATransactionAppendsTheOwnedActionAtTheBack)
{
    Korrin::ClientTransaction transaction(noReplica());
    auto first = std::make_shared<PlainAction>();
    auto second = std::make_shared<LockLike>();
    first->performTransactionAdd(transaction);
    second->performTransactionAdd(transaction);
    // Joining again is not filtered out: the same action is listed twice, and the order of the
    // calls is kept.
    first->performTransactionAdd(transaction);
    ASSERT_EQ(transaction.actions().size(), 3u);
    EXPECT_EQ(transaction.actions()[0], first);
    EXPECT_EQ(transaction.actions()[1], second);
    EXPECT_EQ(transaction.actions()[2], first);

    // The transaction shares ownership of its actions. An action on the stack has no shared_ptr
    // that owns it, so joining throws, and the list keeps its three entries.
    PlainAction unowned;
    EXPECT_THROW(unowned.performTransactionAdd(transaction), std::bad_weak_ptr);
    EXPECT_EQ(transaction.actions().size(), 3u);
}

TEST(ClientAttributeActionsValidator, NoneIsInstalledAndTheDefaultsRefuse)
{
    const auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    // Code that asks the manager for the validator must be ready for null until one is installed.
    EXPECT_EQ(manager->attributeActionsValidator(), nullptr);
    // The base class can be created directly. Its methods throw std::runtime_error, while the
    // actions above throw std::logic_error, and they do so even with a null first argument.
    Korrin::ClientAttributeActionsValidator validator;
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>(
                  [&] { validator.validateAttributeSimpleIntroduce(nullptr, "name", "value"); }),
              "ClientAttributeActionsValidator::validateAttributeSimpleIntroduce default implementation");
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>(
                  [&] { validator.validateAttributeSimpleChange(nullptr, "name", "value"); }),
              "ClientAttributeActionsValidator::validateAttributeSimpleChange default implementation");
}

} // namespace
