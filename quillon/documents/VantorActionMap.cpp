/*
 * Keeps the code actions as children of one root and finds them by a linear scan, either by code
 * or by scheme and target. setVantorAction uses both lookups to learn what a new action displaces,
 * then swaps old for new in one transaction. The attribute hooks raise actionChanged when an
 * action joins or leaves, while VantorAction raises the same event for changes of its values.
 */
#include "quillon/documents/VantorActionMap.h"

#include "quillon/documents/ElementRegistry.h"
#include "quillon/documents/VantorAction.h"

#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/NodeTransaction.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <exception>
#include <stdexcept>

namespace Quillon {

namespace {

void registerActionTypes(Korrin::ElementFactory& factory)
{
    ElementRegistry::add<VantorAction>(factory, "vantor_action");
    ElementRegistry::add<VantorActionMap>(factory, "vantor_action_map");
}

// The target as stored: Latin-1 text up to the first zero byte.
QString targetText(const QByteArray& target)
{
    // Reading through the bare pointer is what stops at the zero byte: the bytes 'a', 'b', 0, 'c'
    // give "ab". Storing and searching both convert here, so a stored target matches the bytes it
    // came from.
    return QString::fromLatin1(target.constData());
}

} // namespace

VantorActionMap::VantorActionMap()
{
    setFlags(Korrin::Element::FLAG_IGNORE_HOST_CHANGES);
}

VantorActionMap::~VantorActionMap() = default;

QByteArray VantorActionMap::documentType()
{
    return QByteArrayLiteral("vantor-action");
}

std::shared_ptr<Korrin::ElementFactory> VantorActionMap::elementFactory()
{
    static ElementRegistry registry;
    return registry.factory(registerActionTypes);
}

VantorAction* VantorActionMap::findVantorActionByCode(uint64_t code) const
{
    for (Ostrel::Attribute* child : attributes()) {
        auto* action = dynamic_cast<VantorAction*>(child);
        // The attribute is signed, so the value is cast back before comparing: with a 64-bit long,
        // the code 0xFFFFFFFFFFFFFFFF is stored as -1 and matches again here.
        if (action && static_cast<uint64_t>(action->code.value()) == code)
            return action;
    }
    return nullptr;
}

VantorAction* VantorActionMap::findVantorAction(const QString& scheme, const QByteArray& target) const
{
    const QString wanted = targetText(target);
    for (Ostrel::Attribute* child : attributes()) {
        auto* action = dynamic_cast<VantorAction*>(child);
        if (action && action->scheme.value() == scheme && action->target.value() == wanted)
            return action;
    }
    return nullptr;
}

Futures::Future<Futures::Unit> VantorActionMap::setVantorAction(const QString& scheme, const QByteArray& target,
                                                                uint64_t code)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::debug("VantorActionMap::setVantorAction # %s:%s %lld", scheme.toUtf8().constData(),
                         target.constData(), static_cast<long long>(code));
    // Both lookups run before the new action is attached; afterwards they could return the new
    // action itself, and the transaction would delete it.
    VantorAction* byCode = findVantorActionByCode(code);
    VantorAction* byTarget = findVantorAction(scheme, target);

    // The values are set while the action has no host, so its listeners stay silent and the map
    // first reports it complete. Until release, the unique_ptr frees it on the early return.
    auto action = std::make_unique<VantorAction>();
    action->initName();
    action->scheme.setValue(scheme, Ostrel::Attribute::EXPLICIT);
    action->target.setValue(targetText(target), Ostrel::Attribute::EXPLICIT);
    action->code.setValue(static_cast<long>(code), Ostrel::Attribute::EXPLICIT);

    const std::shared_ptr<Korrin::DocumentConnection> connection = documentConnection();
    if (!connection)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection lost"));
    Korrin::NodeTransaction transaction(*connection);
    if (byCode)
        transaction.deleteNode(*byCode);
    // An action that matches both ways is deleted once. With 5 for open:a and 7 for open:b,
    // setting 5 for open:b deletes both and leaves one action.
    if (byTarget && byTarget != byCode)
        transaction.deleteNode(*byTarget);
    // Attached while the transaction is open, so that the transaction introduces it; the map owns it.
    VantorAction* added = action.release();
    addAttribute(added);
    transaction.addNode(*added, *this);
    // The answer comes later, when the action or the connection may be gone, so the callback holds
    // weak references and keeps neither alive.
    const std::weak_ptr<Ostrel::Node> weakAdded = added->sharedPtr();
    const std::weak_ptr<Korrin::DocumentConnectionInternal> weakReplica = connection->internal();
    return transaction.commit().thenError([weakAdded, weakReplica](Futures::exception_wrapper&& error) -> Futures::Unit {
        // The server has no such action: the local copy drops it too, as it drops the server's own removals,
        // so that no deletion goes out for a node the server never had.
        Ostrel::Node* refused = nullptr;
        if (const std::shared_ptr<Ostrel::Node> node = weakAdded.lock())
            refused = node.get();
        if (refused) {
            const std::shared_ptr<Korrin::DocumentConnectionInternal> replica = weakReplica.lock();
            if (replica)
                replica->raiseServerRemovalDepth();
            // Deleting runs the action's destructor, which leaves the map, so listeners of
            // actionChanged hear of the withdrawal too.
            delete refused;
            if (replica)
                replica->lowerServerRemovalDepth();
        }
        // Rethrown so that the caller's future still fails after the cleanup; returning a Unit
        // would turn the refusal into a success.
        std::rethrow_exception(error.to_exception_ptr());
    });
}

void VantorActionMap::attributeAdded(Ostrel::Attribute* attribute)
{
    if (auto* action = dynamic_cast<VantorAction*>(attribute))
        actionChanged.raise(action);
}

// The cast succeeds only while the VantorAction part of the object exists, which is why that class
// leaves its host in its own destructor and not in a base destructor.
void VantorActionMap::attributeRemoved(Ostrel::Attribute* attribute)
{
    if (auto* action = dynamic_cast<VantorAction*>(attribute))
        actionChanged.raise(action);
}

} // namespace Quillon
