#include "sync/ServerActionAttributeVectorElementActions.h"

#include "sync/ActingConnectionScope_p.h"
#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "ferrow/Trace.h"


namespace Korrin {

namespace {

// The vector the element action names, after the connection's permission check; null (logged) otherwise.
struct ElementLog
{
    const char* noAttribute;
    const char* notVector;
};

ServerAttributeVectorContainer* elementTarget(ServerDocumentConnection& connection, uint32_t readId, MessageType type,
                                              const ElementLog& log)
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(readId);
    ServerAttributeVectorContainer* vector = attribute ? attribute->asVectorContainerAttribute() : nullptr;
    if (!vector) {
        Ferrow::Trace::error(attribute ? log.notVector : log.noAttribute, connection.connectionId(), readId);
        return nullptr;
    }
    return connection.isAllowed(type, attribute, nullptr) ? vector : nullptr;
}

} // namespace

void ServerActionAttributeVectorElementInsert::performDocumentSync(ServerDocumentConnection& connection)
{
    ServerAttributeVectorContainer* vector = elementTarget(connection, m_message.wireId,
                                                           MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT,
                                                           {"ServerActionAttributeVectorElementInsert::performDocumentSync # %u # No attribute %u",
                                                            "ServerActionAttributeVectorElementInsert::performDocumentSync # %u # Not a vector attribute %u"});
    if (!vector)
        return;
    ActingConnectionScope acting(*connection.document(), &connection);
    vector->elementInsert(m_message.index, m_message.value, connection.connectionId());
}

void ServerActionAttributeVectorElementChange::performDocumentSync(ServerDocumentConnection& connection)
{
    ServerAttributeVectorContainer* vector = elementTarget(connection, m_message.wireId,
                                                           MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED,
                                                           {"ServerActionAttributeVectorElementSet::performDocumentSync # %u # No attribute %u",
                                                            "ServerActionAttributeVectorElementSet::performDocumentSync # %u # Not a vector attribute %u"});
    if (!vector)
        return;
    ActingConnectionScope acting(*connection.document(), &connection);
    vector->elementChange(m_message.index, m_message.value, connection.connectionId());
}

void ServerActionAttributeVectorElementErase::performDocumentSync(ServerDocumentConnection& connection)
{
    ServerAttributeVectorContainer* vector = elementTarget(connection, m_message.wireId,
                                                           MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED,
                                                           {"ServerActionAttributeVectorElementErase::performDocumentSync # %u # No attribute %u",
                                                            "ServerActionAttributeVectorElementErase::performDocumentSync # %u # Not a vector attribute %u"});
    if (!vector)
        return;
    ActingConnectionScope acting(*connection.document(), &connection);
    vector->elementErase(m_message.index, connection.connectionId());
}

} // namespace Korrin
