#include "sync/ServerActionAttributeVectorIntroduceFull.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

#include <stdexcept>
#include <utility>

namespace Korrin {

ServerActionAttributeVectorIntroduceFull::Refusal ServerActionAttributeVectorIntroduceFull::refusal(
    const ServerNode& node) const
{
    const std::shared_ptr<ServerAttribute> existing = node.childAttribute(m_message.name);
    if (existing && !existing->asVectorContainerAttribute())
        return Refusal::NotVector;
    // Elements of another type than the declared one could not be loaded again.
    if (!node.isTransient() && node.contradictsDeclaredType(m_message.name, m_message.typeId))
        return Refusal::WrongType;
    return Refusal::None;
}

void ServerActionAttributeVectorIntroduceFull::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node) {
        Ferrow::Trace::warning(
            "ServerActionAttributeVectorIntroduceFull::performDocumentSync # Missing node with read id %u",
            m_message.nodeWireId);
        return;
    }
    switch (refusal(*node)) {
    case Refusal::NotVector:
        Ferrow::Trace::error(
            "ServerActionAttributeVectorIntroduceFull::performDocumentSync # Missing node # Old attribute is not vector");
        return;
    case Refusal::WrongType:
        Ferrow::Trace::warning(
            "ServerActionAttributeVectorIntroduceFull::performDocumentSync # Refused type %u for %s, not the declared one",
            m_message.typeId, m_message.name.constData());
        return;
    case Refusal::None:
        break;
    }
    apply(connection, node, ChangeOriginator::client(connection));
}

void ServerActionAttributeVectorIntroduceFull::validate(ServerDocumentConnection& connection,
                                                        ServerTransactionState& state)
{
    if (connection.document()->demandsTransactions())
        throw std::logic_error("Documents with per-node permission checking don't support vector attributes");
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Node not found");
    switch (refusal(*node)) {
    case Refusal::NotVector:
        throw std::logic_error("Trying to reintroduce attribute with the different type");
    case Refusal::WrongType:
        throw std::invalid_argument("Invalid attribute value");
    case Refusal::None:
        break;
    }
    const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name);
    state.bindAttributeReadId(m_message.wireId, *node, m_message.name);
    // A new container checks that the bytes are whole elements of its type before anything is applied.
    const std::shared_ptr<ServerAttribute> checked =
        existing ? existing
                 : std::make_shared<ServerAttributeVectorContainer>(node->document().get(), m_message.name,
                                                                    m_message.elements, m_message.elementCount,
                                                                    m_message.typeId);
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL, checked, node))
        throw PermissionDeniedError("Permission denied");
}

void ServerActionAttributeVectorIntroduceFull::performInTransaction(ServerDocumentConnection& connection,
                                                                    ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.nodeWireId);
    if (!node)
        throw std::logic_error("Node not found");
    ServerTransactionUndo* undo = state.undo();
    if (!undo) {
        apply(connection, node, {connection.document()->actingConnection(), connection.connectionId()});
        return;
    }
    // A tried commit is applied again: the elements stay for that.
    undo->recordAttribute(node, m_message.name);
    const QByteArray elements = m_message.elements;
    apply(connection, node, {connection.document()->actingConnection(), connection.connectionId()});
    m_message.elements = elements;
}

void ServerActionAttributeVectorIntroduceFull::apply(ServerDocumentConnection& connection,
                                                     const std::shared_ptr<ServerNode>& node,
                                                     const ChangeOriginator& originator)
{
    const std::shared_ptr<ServerAttribute> existing = node->childAttribute(m_message.name);
    if (existing && existing->asVectorContainerAttribute()) {
        if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL, existing, node))
            return;
        connection.attributeIds().addItemByReadId(m_message.wireId, existing->id(), existing);
        node->document()->applyChange(
            ServerDocumentChange::vectorValues(existing, std::exchange(m_message.elements, {}), m_message.elementCount),
            originator);
        return;
    }
    auto attribute = std::make_shared<ServerAttributeVectorContainer>(
        node->document().get(), m_message.name, m_message.elements, m_message.elementCount, m_message.typeId);
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL, attribute, node))
        return;
    m_message.elements = QByteArray();
    connection.attributeIds().addItemByReadId(m_message.wireId, attribute->id(), attribute);
    node->document()->applyChange(ServerDocumentChange::attributeAdded(node, attribute), originator);
}

} // namespace Korrin
