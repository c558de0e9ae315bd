/*
 * Gives a node's attribute a value by name and binds the client's read id to it, creating the
 * attribute when the node has none. Outside a commit performDocumentSync does all of this in one
 * go. In a commit validate runs first: it throws on a refusal, chooses the handler and plans the
 * outcome in the transaction state, and performInTransaction then changes the document. The
 * forward method sends another connection a plain change or a full introduction, depending on
 * whether that connection already has a write id for the attribute.
 */
#include "sync/ServerActionAttributeSimpleIntroduce.h"

#include "sync/AttributeChangeSupport.h"
#include "sync/ChangeHandler.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

ServerActionAttributeSimpleIntroduce::ServerActionAttributeSimpleIntroduce() = default;

// Needs the complete ChangeHandler to delete m_handler, which the header's forward declaration
// would not give.
ServerActionAttributeSimpleIntroduce::~ServerActionAttributeSimpleIntroduce() = default;

void ServerActionAttributeSimpleIntroduce::performDocumentSync(ServerDocumentConnection& connection)
{
    // A missing type is the one refusal that throws here; the others are traced or answered with
    // the old value.
    if (m_message.typeId == 0)
        throw std::logic_error("ServerActionAttributeSimpleIntroduce::performDocumentSync # Attribute lacks type");
    if (m_message.typeId == Brisko::ValueTypeId::Asset) {
        Ferrow::Trace::warning(
            "ServerActionAttributeSimpleIntroduce::performDocumentSync # Assets can't be modified using this API");
        return;
    }
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node) {
        Ferrow::Trace::warning("ServerActionAttributeSimpleIntroduce::performDocumentSync # Missing node with read id %u",
                               m_message.nodeWireId);
        return;
    }
    // A value of another type than the one the node type declares could not be loaded again.
    const bool wrongType = !node->isTransient() && node->contradictsDeclaredType(m_message.name, m_message.typeId);
    // A contradicting type is not refused yet: if the attribute exists, the client must first be
    // sent its current value. A type without a definition is only traced, while a read-only
    // attribute ends the action.
    if (!node->isTransient() && !wrongType) {
        const ServerAttributeTypeDefinition* definition = node->attributeTypeDefinition(m_message.name, m_message.typeId);
        if (!definition) {
            Ferrow::Trace::warning(
                "ServerActionAttributeSimpleIntroduce::performDocumentSync # Data missing from the data model: %s -> %s / %u",
                node->type.constData(), m_message.name.constData(), m_message.typeId);
        } else if (definition->readOnly) {
            Ferrow::Trace::warning(
                "ServerActionAttributeSimpleIntroduce::performDocumentSync # Tried to write read-only attribute '%s'",
                m_message.name.constData());
            return;
        }
    }
    const ChangeOriginator originator = ChangeOriginator::client(connection);
    // An attribute that is already there turns the introduction into a change of its value, and
    // the object is kept.
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name)) {
        ServerAttributeSimple* simple = existing->asSimpleAttribute();
        if (!simple) {
            Ferrow::Trace::error(
                "ServerActionAttributeSimpleIntroduce::performDocumentSync # Missing node # Old attribute is not simple");
            return;
        }
        // The value has to decode as the type of the existing attribute, which need not be the
        // type the message names.
        const bool valid = !wrongType && AttributeChangeSupport::isWholeValue(*simple, m_message.value);
        if (!valid)
            warnInvalid();
        if (valid && connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, existing, node)) {
            // The read id is bound only when the value is accepted; after a refusal it stays
            // unknown to the connection.
            connection.attributeIds().addItemByReadId(m_message.wireId, existing->id(), existing);
            connection.document()->applyChange(ServerDocumentChange::simpleValue(existing, m_message.value), originator);
        } else {
            // Sends the client the value it tried to replace, which undoes the change on its side.
            connection.attributeSimpleChanged(std::static_pointer_cast<ServerAttributeSimple>(existing));
        }
        return;
    }
    // Built before the checks because isWholeValue and isAllowed need an attribute to look at. It
    // belongs to no node yet, so a refusal simply drops it.
    auto attribute = ServerAttributeSimple::create(node->document().get(), m_message.name, m_message.value,
                                                   m_message.typeId);
    if (wrongType || !AttributeChangeSupport::isWholeValue(*attribute, m_message.value)) {
        warnInvalid();
        return;
    }
    // No value is sent back on a refusal, as the node had none under this name.
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, attribute, node))
        return;
    // Binding comes before the change is applied, so the attribute already has its read id when
    // the document adds it.
    connection.attributeIds().addItemByReadId(m_message.wireId, attribute->id(), attribute);
    connection.document()->applyChange(ServerDocumentChange::attributeAdded(node, attribute), originator);
}

// Used by performDocumentSync for existing and new attributes alike; validate throws instead.
void ServerActionAttributeSimpleIntroduce::warnInvalid() const
{
    Ferrow::Trace::warning(
        "ServerActionAttributeSimpleIntroduce::performDocumentSync # Refused a value of type %u for %s, not one of "
        "the attribute's type",
        m_message.typeId, m_message.name.constData());
}

void ServerActionAttributeSimpleIntroduce::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    if (m_message.typeId == 0)
        throw std::logic_error("Empty type");
    if (m_message.typeId == Brisko::ValueTypeId::Asset)
        throw std::logic_error("Assets can't be modified using this API");
    // The state is asked rather than the connection, so that a node introduced earlier in the same
    // commit is found too.
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Node not found");
    // Tells the state which node and name the read id stands for. This cannot wait for the
    // attribute, which on an attached node is created only in performInTransaction.
    state.bindAttributeReadId(m_message.wireId, *node, m_message.name);
    if (!node->isTransient()) {
        // A type without a definition is no refusal by itself; being read-only or contradicting
        // the declared type is.
        const ServerAttributeTypeDefinition* definition = node->attributeTypeDefinition(m_message.name, m_message.typeId);
        if (definition && definition->readOnly)
            throw std::invalid_argument("Tried to write to read-only attribute");
        if (node->contradictsDeclaredType(m_message.name, m_message.typeId))
            throw std::invalid_argument("Invalid attribute value");
    }
    if (connection.document()->documentType() == "client-state")
        AttributeChangeSupport::validateClientState(connection, state, *node, m_message.name, m_message.value);
    m_handler = AttributeChangeSupport::changeHandler(connection, state, node, m_message.name, m_message.value,
                                                      m_message.wireId);
    // The handler takes over the rest, so the checks and the planned value below apply only to a
    // change without one.
    if (m_handler)
        return;
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name)) {
        if (!existing->asSimpleAttribute())
            throw std::logic_error("Simple attribute not found");
        // Checked against the attribute that will receive the value, which is also why its own
        // type id is planned below rather than the message's.
        AttributeChangeSupport::requireValidValue(*existing->asSimpleAttribute(), m_message.value);
        if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, existing, node, &state.permissionTree()))
            throw PermissionDeniedError("Permission denied");
        planClientStateValue(connection, state, *node, existing->typeId());
        return;
    }
    // Serves the value and permission checks. On an attached node it is dropped at the end and
    // performInTransaction creates the one that stays; a node still outside the document gets this
    // one.
    auto attribute = ServerAttributeSimple::create(node->document().get(), m_message.name, m_message.value,
                                                   m_message.typeId);
    AttributeChangeSupport::requireValidValue(*attribute, m_message.value);
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, attribute, node, &state.permissionTree()))
        throw PermissionDeniedError("Permission denied");
    planClientStateValue(connection, state, *node, m_message.typeId);
    // A node introduced in this transaction carries its attributes before it joins the document.
    if (!node->isAttached())
        node->addChildAttribute(attribute, false);
}

// The caller passes the type id, because an existing attribute counts with its own type and a new
// one with the message's. Documents of other types plan nothing.
void ServerActionAttributeSimpleIntroduce::planClientStateValue(ServerDocumentConnection& connection,
                                                                ServerTransactionState& state, const ServerNode& node,
                                                                uint32_t typeId) const
{
    // The client state's later checks see the value, such as a workspace's new owner.
    if (connection.document()->documentType() == "client-state")
        state.planValue(node, m_message.name, typeId, m_message.value);
}

void ServerActionAttributeSimpleIntroduce::performInTransaction(ServerDocumentConnection& connection,
                                                                ServerTransactionState& state)
{
    // Here the connection's own table is asked, so an introduced node must have been registered
    // there by the time this runs.
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Node not found");
    ServerTransactionUndo* undo = state.undo();
    if (m_handler) {
        // All attributes are recorded because the handler may change others besides the named one;
        // the plain path below records just that name.
        if (undo)
            undo->recordAttributes(node);
        m_handler->performInTransaction(connection, node);
        return;
    }
    // Recorded by name and before the lookup, so it covers both an old value that is overwritten
    // and an attribute that does not exist yet.
    if (undo)
        undo->recordAttribute(node, m_message.name);
    // Can also meet an attribute that validate has put on a node before it joined the document.
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name)) {
        connection.attributeIds().addItemByReadId(m_message.wireId, existing->id(), existing);
        if (ServerAttributeSimple* simple = existing->asSimpleAttribute())
            simple->setSerializedValue(m_message.value, connection.connectionId());
        return;
    }
    auto attribute = ServerAttributeSimple::create(node->document().get(), m_message.name, m_message.value,
                                                   m_message.typeId);
    connection.attributeIds().addItemByReadId(m_message.wireId, attribute->id(), attribute);
    node->addChildAttribute(attribute, true);
}

// Translates the node from one connection to the other: the source's read id, or else the state,
// gives the node, its guid finds it in the target's table, and that table gives the write id. The
// pair holds the node found on the source side and the id valid on the target side.
std::pair<std::shared_ptr<ServerNode>, uint32_t> ServerActionAttributeSimpleIntroduce::mapNode(
    ServerDocumentConnection& source, ServerDocumentConnection& target, ServerTransactionState& state) const
{
    std::shared_ptr<ServerNode> node = source.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node)
        node = state.findNodeByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Attribute node was not found neither in the source connection nor in the transaction state");
    const std::shared_ptr<ServerNode> known = target.nodeIds().findObjectByGuid(node->guid);
    if (!known)
        throw std::logic_error("Node was not found in the target connection");
    // Zero means that the target has no write id for the node, and an introduction could not name
    // its node to that client.
    const uint32_t writeId = target.nodeIds().writeIdByLocalId(*known);
    if (writeId == 0)
        throw std::logic_error("Node was not introduced to the target connection");
    return {node, writeId};
}

void ServerActionAttributeSimpleIntroduce::validateForward(ServerDocumentConnection& source,
                                                           ServerDocumentConnection& target,
                                                           ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> node = mapNode(source, target, state).first;
    std::shared_ptr<ServerAttribute> attribute = node->childAttribute(m_message.name);
    // A temporary attribute of the right name and type is enough for the question; it is not added
    // to the node, so validation leaves the node unchanged.
    if (!attribute)
        attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), m_message.name, m_message.typeId);
    if (!target.isAttributeSupportedByClient(node, attribute))
        throw std::logic_error("Attribute is not supported by validating connection");
}

void ServerActionAttributeSimpleIntroduce::forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                                                   ServerTransactionState& state)
{
    const auto [node, nodeWriteId] = mapNode(source, target, state);
    std::shared_ptr<ServerAttribute> attribute = node->childAttribute(m_message.name);
    uint32_t writeId = 0;
    if (attribute) {
        if (!attribute->asSimpleAttribute())
            throw std::logic_error("Attribute is not simple");
        // Stays zero when the target has no write id for the attribute, which selects the full
        // introduction below.
        writeId = target.attributeIds().writeIdByLocalId(*attribute);
    } else {
        attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), m_message.name, m_message.typeId);
        // Added without a value so that a later lookup by name finds this object instead of
        // creating another.
        node->addChildAttribute(attribute, false);
    }
    // Lets ServerActionAttributeSimpleChange find the attribute by the source's read id when a
    // later action of the commit changes it and the source's own table does not have it.
    state.addAttributeByReadId(m_message.wireId, attribute->id(), attribute);
    // With write id 12 the target gets a change holding 12 and the value. With 0 it gets a fresh
    // id, say 31, in an introduction that also carries the node's write id, type and name.
    if (writeId != 0) {
        MessageAttributeSimpleChange change;
        change.wireId = writeId;
        change.value = m_message.value;
        target.sendMessage(change);
        return;
    }
    writeId = target.takeWriteId();
    // The state keeps the fresh id together with the attribute, before the message that uses it is
    // sent.
    state.addAttributeByWriteId(writeId, attribute->id(), attribute);
    MessageAttributeSimpleIntroduce introduction;
    introduction.wireId = writeId;
    introduction.nodeWireId = nodeWriteId;
    introduction.typeId = m_message.typeId;
    introduction.name = m_message.name;
    introduction.value = m_message.value;
    target.sendMessage(introduction);
}

} // namespace Korrin
