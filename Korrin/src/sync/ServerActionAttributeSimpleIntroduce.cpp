#include "sync/ServerActionAttributeSimpleIntroduce.h"

#include "sync/ActingConnectionScope_p.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransactionState.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

namespace {

constexpr uint32_t kAssetTypeId = 51;

} // namespace

void ServerActionAttributeSimpleIntroduce::performDocumentSync(ServerDocumentConnection& connection)
{
    if (m_message.typeId == 0)
        throw std::logic_error("ServerActionAttributeSimpleIntroduce::performDocumentSync # Attribute lacks type");
    if (m_message.typeId == kAssetTypeId) {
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
    if (!node->isTransient()) {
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
    ActingConnectionScope acting(*connection.document(), &connection);
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name)) {
        ServerAttributeSimple* simple = existing->asSimpleAttribute();
        if (!simple) {
            Ferrow::Trace::error(
                "ServerActionAttributeSimpleIntroduce::performDocumentSync # Missing node # Old attribute is not simple");
            return;
        }
        if (connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, existing, node)) {
            connection.attributeIds().addItemByReadId(m_message.wireId, existing->id(), existing);
            simple->setSerializedValue(m_message.value, connection.connectionId());
        } else {
            // Sends the client the value it tried to replace, which undoes the change on its side.
            connection.attributeSimpleChanged(std::static_pointer_cast<ServerAttributeSimple>(existing));
        }
        return;
    }
    auto attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), m_message.name, m_message.value,
                                                             m_message.typeId);
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, attribute, node))
        return;
    connection.attributeIds().addItemByReadId(m_message.wireId, attribute->id(), attribute);
    node->addChildAttribute(attribute, true);
}

void ServerActionAttributeSimpleIntroduce::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    if (m_message.typeId == 0)
        throw std::logic_error("Empty type");
    if (m_message.typeId == kAssetTypeId)
        throw std::logic_error("Assets can't be modified using this API");
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Node not found");
    if (!node->isTransient()) {
        const ServerAttributeTypeDefinition* definition = node->attributeTypeDefinition(m_message.name, m_message.typeId);
        if (definition && definition->readOnly)
            throw std::invalid_argument("Tried to write to read-only attribute");
    }
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name)) {
        if (!existing->asSimpleAttribute())
            throw std::logic_error("Simple attribute not found");
        if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, existing, node))
            throw PermissionDeniedError("Permission denied");
        return;
    }
    auto attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), m_message.name, m_message.value,
                                                             m_message.typeId);
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, attribute, node))
        throw PermissionDeniedError("Permission denied");
    // A node introduced in this transaction carries its attributes before it joins the document.
    if (!node->isAttached())
        node->addChildAttribute(attribute, false);
}

void ServerActionAttributeSimpleIntroduce::performInTransaction(ServerDocumentConnection& connection,
                                                                ServerTransactionState&)
{
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Node not found");
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name)) {
        connection.attributeIds().addItemByReadId(m_message.wireId, existing->id(), existing);
        if (ServerAttributeSimple* simple = existing->asSimpleAttribute())
            simple->setSerializedValue(m_message.value, connection.connectionId());
        return;
    }
    auto attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), m_message.name, m_message.value,
                                                             m_message.typeId);
    connection.attributeIds().addItemByReadId(m_message.wireId, attribute->id(), attribute);
    node->addChildAttribute(attribute, true);
}

} // namespace Korrin
