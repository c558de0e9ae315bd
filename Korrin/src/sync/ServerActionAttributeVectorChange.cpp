#include "sync/ServerActionAttributeVectorChange.h"

#include "sync/ServerDocumentConnection.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "ferrow/Trace.h"

#include <stdexcept>
#include <utility>

namespace Korrin {

void ServerActionAttributeVectorChange::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(m_message.wireId);
    if (!attribute) {
        Ferrow::Trace::error("ServerActionAttributeVectorSet::performDocumentSync # %u # No attribute %u",
                             connection.connectionId(), m_message.wireId);
        return;
    }
    if (!attribute->asVectorContainerAttribute()) {
        Ferrow::Trace::error("ServerActionAttributeVectorSet::performDocumentSync # %u # Not a vector attribute %u",
                             connection.connectionId(), m_message.wireId);
        return;
    }
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_CHANGE, attribute, nullptr))
        return;
    connection.document()->applyChange(
        ServerDocumentChange::vectorValues(attribute, std::exchange(m_message.elements, {}), m_message.elementCount),
        ChangeOriginator::client(connection));
}

ServerAttributeVectorContainer& ServerActionAttributeVectorChange::checkedAttribute(
    ServerDocumentConnection& connection) const
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(m_message.wireId);
    if (!attribute)
        throw std::logic_error("Attribute not found");
    ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute();
    if (!vector)
        throw std::logic_error("Attribute is not a vector");
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_VECTOR_CHANGE, attribute, nullptr))
        throw PermissionDeniedError("Permission denied");
    return *vector;
}

void ServerActionAttributeVectorChange::validate(ServerDocumentConnection& connection, ServerTransactionState&)
{
    const ServerAttributeVectorContainer& vector = checkedAttribute(connection);
    // The elements must be whole elements of the vector's type, so the commit is refused before it applies.
    if (vector.elementSize() == 0 || uint64_t(m_message.elementCount) * vector.elementSize() !=
                                         uint64_t(m_message.elements.size()))
        throw std::invalid_argument("Vector elements do not fit the attribute's type");
}

void ServerActionAttributeVectorChange::performInTransaction(ServerDocumentConnection& connection,
                                                             ServerTransactionState&)
{
    checkedAttribute(connection).setValues(std::exchange(m_message.elements, {}), m_message.elementCount,
                                           connection.connectionId());
}

} // namespace Korrin
