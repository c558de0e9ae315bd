#include "sync/ServerActionAttributeVectorChange.h"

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

namespace {

// The vector attribute a read id names, or why it names none; both paths ask this, each answers in its way.
struct VectorTarget
{
    enum Refusal { None, NoAttribute, NotVector };
    std::shared_ptr<ServerAttribute> attribute;
    Refusal refusal = None;
};

VectorTarget vectorTarget(ServerDocumentConnection& connection, uint32_t readId)
{
    std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(readId);
    if (!attribute)
        return {nullptr, VectorTarget::NoAttribute};
    if (!attribute->asVectorContainerAttribute())
        return {std::move(attribute), VectorTarget::NotVector};
    return {std::move(attribute), VectorTarget::None};
}

} // namespace

void ServerActionAttributeVectorChange::performDocumentSync(ServerDocumentConnection& connection)
{
    const VectorTarget target = vectorTarget(connection, m_message.wireId);
    switch (target.refusal) {
    case VectorTarget::NoAttribute:
        Ferrow::Trace::error("ServerActionAttributeVectorSet::performDocumentSync # %u # No attribute %u",
                             connection.connectionId(), m_message.wireId);
        return;
    case VectorTarget::NotVector:
        Ferrow::Trace::error("ServerActionAttributeVectorSet::performDocumentSync # %u # Not a vector attribute %u",
                             connection.connectionId(), m_message.wireId);
        return;
    case VectorTarget::None:
        break;
    }
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_CHANGE, target.attribute, nullptr))
        return;
    connection.document()->applyChange(ServerDocumentChange::vectorValues(target.attribute,
                                                                          std::exchange(m_message.elements, {}),
                                                                          m_message.elementCount),
                                       ChangeOriginator::client(connection));
}

ServerAttributeVectorContainer& ServerActionAttributeVectorChange::checkedAttribute(
    ServerDocumentConnection& connection) const
{
    const VectorTarget target = vectorTarget(connection, m_message.wireId);
    switch (target.refusal) {
    case VectorTarget::NoAttribute:
        throw std::logic_error("Attribute not found");
    case VectorTarget::NotVector:
        throw std::logic_error("Attribute is not a vector");
    case VectorTarget::None:
        break;
    }
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_CHANGE, target.attribute, nullptr))
        throw PermissionDeniedError("Permission denied");
    return *target.attribute->asVectorContainerAttribute();
}

void ServerActionAttributeVectorChange::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    const ServerAttributeVectorContainer& vector = checkedAttribute(connection);
    // An earlier action of the commit deletes the node, and the attribute with it.
    if (const std::shared_ptr<ServerNode> node = vector.parentNode(); node && state.isDeleted(node->id()))
        throw std::logic_error("Attribute not found");
    // The elements must be whole elements of the vector's type, so the commit is refused before it applies.
    if (vector.elementSize() == 0 || uint64_t(m_message.elementCount) * vector.elementSize() !=
                                         uint64_t(m_message.elements.size()))
        throw std::invalid_argument("Vector elements do not fit the attribute's type");
}

void ServerActionAttributeVectorChange::performInTransaction(ServerDocumentConnection& connection,
                                                             ServerTransactionState& state)
{
    ServerAttributeVectorContainer& vector = checkedAttribute(connection);
    ServerTransactionUndo* undo = state.undo();
    if (undo && vector.parentNode())
        undo->recordAttribute(vector.parentNode(), vector.name());
    // A tried commit is applied again: the elements stay for that.
    vector.setValues(undo ? m_message.elements : std::exchange(m_message.elements, {}), m_message.elementCount,
                     connection.connectionId());
}

} // namespace Korrin
