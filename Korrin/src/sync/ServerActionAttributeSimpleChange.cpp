/*
 * Sets a new value on an existing simple attribute, either at once or as part of a commit. At
 * once, performDocumentSync traces a refusal and returns or sends the current value back. In a
 * commit, validate must run before performInTransaction, because it chooses the handler that the
 * latter uses, and a refusal there is an exception. The forward methods pass the change to another
 * connection, whose ids for the same attribute differ from the source's.
 */
#include "sync/ServerActionAttributeSimpleChange.h"

#include "sync/AttributeChangeSupport.h"
#include "sync/ChangeHandler.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The attribute a change names by its read id, or why this action cannot change it.
struct SimpleTarget
{
    // NoAttribute comes with a null attribute; the other values come with the attribute that was
    // found.
    enum Refusal { None, NoAttribute, NotSimple, Asset };
    std::shared_ptr<ServerAttribute> attribute;
    Refusal refusal = None;
};

SimpleTarget simpleTarget(ServerDocumentConnection& connection, uint32_t readId)
{
    std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(readId);
    if (!attribute)
        return {nullptr, SimpleTarget::NoAttribute};
    // The kind is tested before the type id, so Asset is reported for a simple attribute of that
    // type, while a container ends as NotSimple.
    if (!attribute->asSimpleAttribute())
        return {std::move(attribute), SimpleTarget::NotSimple};
    if (attribute->typeId() == Brisko::ValueTypeId::Asset)
        return {std::move(attribute), SimpleTarget::Asset};
    return {std::move(attribute), SimpleTarget::None};
}

} // namespace

// Constructor and destructor are defined here because the header only declares ChangeHandler, and
// the unique_ptr member needs the complete type to delete it.
ServerActionAttributeSimpleChange::ServerActionAttributeSimpleChange() = default;

ServerActionAttributeSimpleChange::~ServerActionAttributeSimpleChange() = default;

void ServerActionAttributeSimpleChange::performDocumentSync(ServerDocumentConnection& connection)
{
    const SimpleTarget target = simpleTarget(connection, m_message.wireId);
    // These refusals send no answer to the client; an invalid value or a missing permission
    // further down does.
    switch (target.refusal) {
    case SimpleTarget::NoAttribute:
        Ferrow::Trace::warning("ServerActionAttributeSimpleChange::performDocumentSync # No attribute, with read id %u",
                               m_message.wireId);
        return;
    case SimpleTarget::NotSimple:
        Ferrow::Trace::warning(
            "ServerActionAttributeSimpleChange::performDocumentSync # Attribute is not simple, with read id %u",
            m_message.wireId);
        return;
    case SimpleTarget::Asset:
        Ferrow::Trace::warning(
            "ServerActionAttributeSimpleChange::performDocumentSync # Assets can't be modified using this API");
        return;
    case SimpleTarget::None:
        break;
    }
    const std::shared_ptr<ServerAttribute>& attribute = target.attribute;
    const bool valid = AttributeChangeSupport::isWholeValue(*attribute->asSimpleAttribute(), m_message.value);
    if (!valid)
        Ferrow::Trace::warning(
            "ServerActionAttributeSimpleChange::performDocumentSync # Value does not decode as the type of %s",
            attribute->name().constData());
    // The permission is asked only for a value that decodes. An invalid value and a refused
    // permission end in the same branch.
    if (valid && connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, attribute, nullptr))
        connection.document()->applyChange(ServerDocumentChange::simpleValue(attribute, m_message.value),
                                           ChangeOriginator::client(connection));
    else
        // Sends the client the value it tried to replace, which undoes the change on its side.
        connection.attributeSimpleChanged(std::static_pointer_cast<ServerAttributeSimple>(attribute));
}

std::shared_ptr<ServerAttribute> ServerActionAttributeSimpleChange::checkedAttribute(
    ServerDocumentConnection& connection, const ServerTransactionState& state) const
{
    SimpleTarget target = simpleTarget(connection, m_message.wireId);
    // The switch has to come before the lock test, since the attribute is null for NoAttribute. A
    // target that cannot be changed throws logic_error, a locked one invalid_argument.
    switch (target.refusal) {
    case SimpleTarget::NoAttribute:
        throw std::logic_error("Attribute not found");
    case SimpleTarget::NotSimple:
        throw std::logic_error("Simple attribute not found");
    case SimpleTarget::Asset:
        throw std::logic_error("Assets can't be modified using this API");
    case SimpleTarget::None:
        break;
    }
    const std::shared_ptr<ServerAttribute>& attribute = target.attribute;
    if (attribute->lock().isLockedAgainst(connection.connectionId()))
        throw std::invalid_argument("Attribute is locked");
    const std::shared_ptr<ServerNode> node = attribute->parentNode();
    // An attribute without a parent node skips the client-state rules, which need the node.
    if (node && connection.document()->documentType() == "client-state")
        AttributeChangeSupport::validateClientState(connection, state, *node, attribute->name(), m_message.value);
    // The reference named attribute points at this same pointer and is empty after the move, so
    // nothing may use it past this line.
    return std::move(target.attribute);
}

void ServerActionAttributeSimpleChange::checkPlainChange(ServerDocumentConnection& connection,
                                                         const ServerTransactionState& state,
                                                         const std::shared_ptr<ServerAttribute>& attribute) const
{
    // The value comes before the permission, so a change that fails both is reported as an invalid
    // value.
    AttributeChangeSupport::requireValidValue(*attribute->asSimpleAttribute(), m_message.value);
    // The permission tree gives the rights as the commit's earlier actions leave them: if one of
    // them moves the node below another parent, the rights of the new place count, though the
    // document itself has not changed yet.
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, attribute, nullptr, &state.permissionTree()))
        throw PermissionDeniedError("Permission denied");
}

void ServerActionAttributeSimpleChange::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    // Throws unless the target exists, is simple, is no asset and is not locked against this
    // connection, so the lines below can use the attribute without testing it.
    const std::shared_ptr<ServerAttribute> attribute = checkedAttribute(connection, state);
    // An earlier action of the commit deletes the node, and the attribute with it.
    if (const std::shared_ptr<ServerNode> node = attribute->parentNode(); node && state.isDeleted(node->id()))
        throw std::logic_error("Attribute not found");
    if (const std::shared_ptr<ServerNode> node = attribute->parentNode()) {
        m_handler = AttributeChangeSupport::changeHandler(connection, state, node, attribute->name(), m_message.value,
                                                          m_message.wireId);
        // With a handler the plain type and permission checks are left out, and no value is
        // planned in the state.
        if (m_handler)
            return;
    }
    checkPlainChange(connection, state, attribute);
    // The client state's later checks see the value, such as a workspace's new owner.
    const std::shared_ptr<ServerNode> node = attribute->parentNode();
    // The value is planned after the checks have passed, so a refused one does not reach the
    // state. It goes in under the attribute's own type id.
    if (node && connection.document()->documentType() == "client-state")
        state.planValue(*node, attribute->name(), attribute->typeId(), m_message.value);
}

void ServerActionAttributeSimpleChange::performInTransaction(ServerDocumentConnection& connection,
                                                             ServerTransactionState& state)
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(m_message.wireId);
    // A read id that no longer resolves falls through to checkedAttribute, which throws for it.
    if (attribute && m_handler) {
        const std::shared_ptr<ServerNode> node = attribute->parentNode();
        // A handler may touch more than the named attribute, so all of the node's attributes are
        // recorded, and before it runs. Without an undo object nothing is recorded.
        if (ServerTransactionUndo* undo = state.undo())
            undo->recordAttributes(node);
        m_handler->performInTransaction(connection, node);
        return;
    }
    // The actions applied before this one may have moved the node or changed its owner: the same checks,
    // against the document as they left it.
    const std::shared_ptr<ServerAttribute> checked = checkedAttribute(connection, state);
    checkPlainChange(connection, state, checked);
    // The old value must be recorded before the next statement overwrites it. The record is kept
    // by node and name, so an attribute without a parent has none.
    if (ServerTransactionUndo* undo = state.undo(); undo && checked->parentNode())
        undo->recordAttribute(checked->parentNode(), checked->name());
    // Writes to the attribute directly, where performDocumentSync goes through the document's
    // applyChange.
    checked->asSimpleAttribute()->setSerializedValue(m_message.value, connection.connectionId());
}

std::shared_ptr<ServerAttribute> ServerActionAttributeSimpleChange::forwardedAttribute(
    ServerDocumentConnection& source, ServerTransactionState& state) const
{
    // The source connection's table is asked first, then the state, where
    // ServerActionAttributeSimpleIntroduce::forward enters the attributes it passes on. That lets
    // a change follow an introduction within one commit.
    std::shared_ptr<ServerAttribute> attribute = source.attributeIds().findObjectByReadId(m_message.wireId);
    if (!attribute)
        attribute = state.findAttributeByReadId(m_message.wireId);
    if (!attribute)
        throw std::logic_error(
            "Attribute was not found neither in the source connection nor in the transaction state");
    return attribute;
}

void ServerActionAttributeSimpleChange::validateForward(ServerDocumentConnection& source,
                                                        ServerDocumentConnection& target,
                                                        ServerTransactionState& state)
{
    // Throws when the target's client does not support the attribute; nothing is sent here.
    if (!target.isAttributeSupportedByClient(forwardedAttribute(source, state)))
        throw std::logic_error("Attribute is not supported by validating connection");
}

void ServerActionAttributeSimpleChange::forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                                                ServerTransactionState& state)
{
    const std::shared_ptr<ServerAttribute> attribute = forwardedAttribute(source, state);
    if (!attribute->asSimpleAttribute())
        throw std::logic_error("Attribute is not simple");
    // A read id means something only to the source, so it is translated by way of the attribute:
    // source read id 7 finds the attribute, the target's table gives write id 12 for it, and the
    // message leaves with 12 and the unchanged value.
    const uint32_t writeId = target.attributeIds().writeIdByLocalId(*attribute);
    // Zero means that the target has no write id for the attribute, so its client could not tell
    // what the change refers to.
    if (writeId == 0)
        throw std::logic_error("Attribute was not introduced to the target connection");
    MessageAttributeSimpleChange change;
    change.wireId = writeId;
    change.value = m_message.value;
    target.sendMessage(change);
}

} // namespace Korrin
