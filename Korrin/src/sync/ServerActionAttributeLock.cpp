/*
 * Looks the attribute up by the client's read id, asks for permission and tries to lock it to the
 * connection; the result of that try decides which of two connection calls follows.
 */
#include "sync/ServerActionAttributeLock.h"

#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttribute.h"
#include "ferrow/Trace.h"

namespace Korrin {

void ServerActionAttributeLock::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerAttribute> attribute = connection.attributeIds().findObjectByReadId(m_message.wireId);
    if (!attribute) {
        Ferrow::Trace::warning("ServerActionAttributeLock::performDocumentSync # No attribute, with read id %u",
                               m_message.wireId);
        return;
    }
    // An unknown read id or a refused permission ends the action before the lock is touched.
    if (!connection.isAllowed(MESSAGE_ATTRIBUTE_LOCK, attribute, nullptr))
        return;
    if (attribute->lockToClient(connection.connectionId()))
        connection.attributeWasLocked(attribute);
    else
        connection.addLockedAttribute(attribute);
}

} // namespace Korrin
