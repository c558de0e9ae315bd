/*
 * Hands the requests of the sync code straight on to the KorrinServer behind m_server. No value is
 * cached here, so every answer is the one the server gives at the moment of the call. Two methods
 * do more than pass on a call of the same name: the password permission comes from the server's
 * internal flag, and a handshake is narrowed to the server's handler type before it is removed.
 */
#include "server/KorrinServerSyncHost.h"

#include "server/KorrinServer.h"
#include "server/ServerHandShakeHandler.h"

namespace Korrin {

// Passes the server's shared pointer on by reference, which adds no owner; a caller that needs the
// object for longer has to copy the pointer.
const std::shared_ptr<ServerDocuments>& KorrinServerSyncHost::documents() const
{
    return m_server.documents();
}

const std::shared_ptr<DocumentStorage>& KorrinServerSyncHost::storage() const
{
    return m_server.storage();
}

const std::shared_ptr<AssetStorage>& KorrinServerSyncHost::assetStorage() const
{
    return m_server.assetStorage();
}

AuditLog* KorrinServerSyncHost::auditLog() const
{
    return m_server.auditLog();
}

const std::shared_ptr<SqlConnection>& KorrinServerSyncHost::sqlConnection() const
{
    return m_server.sqlConnection();
}

const std::shared_ptr<MainThreadExecutor>& KorrinServerSyncHost::mainThreadExecutor() const
{
    return m_server.mainThreadExecutor();
}

const std::shared_ptr<Ferrow::BGThreadExecutor>& KorrinServerSyncHost::backgroundExecutor() const
{
    return m_server.backgroundExecutor();
}

Brisko::TypeRegistry& KorrinServerSyncHost::typeRegistry()
{
    return m_server.typeRegistry();
}

std::shared_ptr<ServerDocumentHost> KorrinServerSyncHost::documentHost()
{
    return m_server.documentHost();
}

std::shared_ptr<DocumentChannelServer> KorrinServerSyncHost::documentChannelServer()
{
    return m_server.documentChannelServer();
}

const QMap<QByteArray, QByteArray>& KorrinServerSyncHost::sharedConfig() const
{
    return m_server.sharedConfig();
}

float KorrinServerSyncHost::reconnectGrace() const
{
    return m_server.reconnectGrace();
}

// Read from the settings on each call, so a changed setting counts from the next call on.
bool KorrinServerSyncHost::enforceCanvasPassword() const
{
    return m_server.settings().enforceCanvasPassword();
}

// Depends on whether the server is internal and not on a setting, so it is independent of
// enforceCanvasPassword().
bool KorrinServerSyncHost::passwordProtectedCanvasesAllowed() const
{
    return m_server.isInternal();
}

void KorrinServerSyncHost::removeConnection(const std::shared_ptr<LoggedInConnection>& connection)
{
    m_server.removeConnection(connection);
}

// The cast gives null for a null handshake or one of another type, and the call then ends without
// removing anything.
void KorrinServerSyncHost::removeHandShake(const std::shared_ptr<ConnectionHandShake>& handShake)
{
    // Every handshake a connection holds is the server's own handler.
    if (const auto handler = std::dynamic_pointer_cast<ServerHandShakeHandler>(handShake))
        m_server.removeHandShakeHandler(handler);
}

} // namespace Korrin
