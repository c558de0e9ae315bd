/*
 * Resolves the node by its read id, picks the attribute of the given name or builds one of the
 * given type, asks for permission and then binds the client's read id to it. Neither the id table
 * nor the node changes before the permission is granted, so each early return leaves both as they
 * were.
 */
#include "sync/ServerActionAttributeIntroduceOnlyId.h"

#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

namespace Korrin {

namespace {

// Type ids above this one are arrays of the element type below it.
constexpr uint32_t kLastScalarTypeId = 0xFFFFFF;

} // namespace

void ServerActionAttributeIntroduceOnlyId::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node) {
        Ferrow::Trace::warning("ServerActionAttributeIntroduceOnlyId::performDocumentSync # Missing node with read id %u",
                               m_message.nodeWireId);
        return;
    }
    // A type missing from the data model is only traced and the action goes on; it is refused
    // below when it contradicts the declared type and the node has no such attribute yet.
    if (!node->isTransient() && !node->attributeTypeDefinition(m_message.name, m_message.typeId)) {
        Ferrow::Trace::warning(
            "ServerActionAttributeIntroduceOnlyId::performDocumentSync # Data missing from the data model: %s -> %s / %u",
            node->type.constData(), m_message.name.constData(), m_message.typeId);
    }
    std::shared_ptr<ServerAttribute> attribute = node->childAttribute(m_message.name);
    if (!attribute && !node->isTransient() && node->contradictsDeclaredType(m_message.name, m_message.typeId)) {
        // An attribute of another type than the declared one would take values the stores cannot load again.
        Ferrow::Trace::warning(
            "ServerActionAttributeIntroduceOnlyId::performDocumentSync # Refused type %u for %s, not the declared one",
            m_message.typeId, m_message.name.constData());
        return;
    }
    if (!attribute) {
        // The limit itself is still scalar: 0xFFFFFF gives a simple attribute, 0x1000000 a vector
        // container. An attribute the node already has keeps its own type, whatever the message
        // says.
        if (m_message.typeId > kLastScalarTypeId)
            attribute = std::make_shared<ServerAttributeVectorContainer>(node->document().get(), m_message.name,
                                                                         m_message.typeId);
        else
            attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), m_message.name, m_message.typeId);
    }
    // The node is passed along because a newly built attribute has not been added to it yet.
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID, attribute, node))
        return;
    connection.document()->runOnBehalfOf(&connection, [&] {
        // The read id is bound first, so it already resolves when the node takes the attribute. An
        // attribute found on the node is not added a second time.
        connection.attributeIds().addItemByReadId(m_message.wireId, attribute->id(), attribute);
        if (node->childAttribute(m_message.name) != attribute)
            node->addChildAttribute(attribute, false);
    });
}

} // namespace Korrin
