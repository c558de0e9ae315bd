#include "sync/ServerActionAttributeUnlock.h"

#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttribute.h"
#include "ferrow/Trace.h"

namespace Korrin {

void ServerActionAttributeUnlock::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(m_message.wireId);
    if (!attribute) {
        Ferrow::Trace::warning("ServerActionAttributeUnlock::performDocumentSync # No attribute, with read id %u",
                               m_message.wireId);
        return;
    }
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_UNLOCK, attribute, nullptr))
        return;
    if (attribute->unlockFromClient(connection.connectionId()))
        connection.attributeWasUnlocked(attribute);
}

} // namespace Korrin
