#include "sync/ServerActionAttributeVectorElementActions.h"

#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "ferrow/Trace.h"


namespace Korrin {

namespace {

// The vector the element action names, after the connection's permission check; null (logged) otherwise.
struct ElementLog
{
    const char* noAttribute;
    const char* notVector;
};

std::shared_ptr<ServerAttribute> elementTarget(ServerDocumentConnection& connection, uint32_t readId, MessageType type,
                                               const ElementLog& log)
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(readId);
    if (!attribute || !attribute->asVectorContainerAttribute()) {
        Ferrow::Trace::error(attribute ? log.notVector : log.noAttribute, connection.connectionId(), readId);
        return nullptr;
    }
    return connection.isAllowed(type, attribute, nullptr) ? attribute : nullptr;
}

// The element change on behalf of the connection, through the document's change path.
void applyElementChange(ServerDocumentConnection& connection, const ServerDocumentChange& change)
{
    connection.document()->applyChange(change, ChangeOriginator::client(connection));
}

} // namespace

void ServerActionAttributeVectorElementInsert::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerAttribute> vector = elementTarget(connection, m_message.wireId,
                                                           MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT,
                                                           {"ServerActionAttributeVectorElementInsert::performDocumentSync # %u # No attribute %u",
                                                            "ServerActionAttributeVectorElementInsert::performDocumentSync # %u # Not a vector attribute %u"});
    if (!vector)
        return;
    applyElementChange(connection, ServerDocumentChange::element(ServerDocumentChange::Kind::ElementInsert, vector,
                                                                 m_message.index, m_message.value));
}

void ServerActionAttributeVectorElementChange::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerAttribute> vector = elementTarget(connection, m_message.wireId,
                                                           MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED,
                                                           {"ServerActionAttributeVectorElementSet::performDocumentSync # %u # No attribute %u",
                                                            "ServerActionAttributeVectorElementSet::performDocumentSync # %u # Not a vector attribute %u"});
    if (!vector)
        return;
    applyElementChange(connection, ServerDocumentChange::element(ServerDocumentChange::Kind::ElementChange, vector,
                                                                 m_message.index, m_message.value));
}

void ServerActionAttributeVectorElementErase::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerAttribute> vector = elementTarget(connection, m_message.wireId,
                                                           MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED,
                                                           {"ServerActionAttributeVectorElementErase::performDocumentSync # %u # No attribute %u",
                                                            "ServerActionAttributeVectorElementErase::performDocumentSync # %u # Not a vector attribute %u"});
    if (!vector)
        return;
    applyElementChange(connection,
                       ServerDocumentChange::element(ServerDocumentChange::Kind::ElementErase, vector, m_message.index));
}

} // namespace Korrin
