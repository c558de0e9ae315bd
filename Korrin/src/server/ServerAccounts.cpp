/*
 * Builds the account services in the order of their dependencies and answers their questions about
 * the server. Settings come from a copy behind a mutex, refreshed by the server's settingsUpdated
 * signal. Questions about home folders and index nodes go through the functions in m_index, where
 * an empty function means that there is no index. The destructor cuts the signal first and then
 * takes the services down in reverse order.
 */
#include "server/ServerAccounts.h"

#include "accounts/AuditLog.h"
#include "accounts/AuthHandler.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "core/MainThreadExecutor.h"
#include "locking/ScopedLock.h"
#include "server/KorrinServer.h"
#include "server/ServerIndexAccess.h"

#include "ferrow/BGThreadExecutor.h"
#include "ferrow/Trace.h"

namespace Korrin {

ServerAccounts::ServerAccounts(KorrinServer& server, const std::shared_ptr<SqlConnection>& connection, Mode mode,
                               const ServerIndexAccess& index)
    : m_server(server), m_index(index), m_settings(server.settings())
{
    // Taken once, and before the managers receive *this, because they may query the host while
    // this constructor is still running.
    m_hasDocuments = server.documents() != nullptr;
    m_auditLog = std::make_unique<AuditLog>(connection);
    // Must exist before the permission manager, which is given a reference to it.
    m_users = std::make_unique<UserManager>(*this, connection.get());
    if (mode == Mode::Internal)
        m_users->initInternalServer();
    m_permissions = std::make_unique<PermissionManager>(*this, *m_users, connection.get());
    // The wait comes before the authentication handler is made, so a failed load ends the
    // construction without one.
    m_permissions->waitForLoad();
    // The handler gets raw pointers to the services and the connection, so it owns none of them.
    if (mode == Mode::Full) {
        AuthHandler::Services services;
        services.host = this;
        services.users = m_users.get();
        services.connection = connection.get();
        services.passwordExecutor = server.backgroundExecutor().get();
        services.auditLog = m_auditLog.get();
        services.permissions = m_permissions.get();
        m_authHandler = std::make_shared<AuthHandler>(std::move(services));
    }
    // Connected last: a constructor that throws leaves no listener behind.
    m_settingsConnection = QObject::connect(&server, &KorrinServer::settingsUpdated, [this] {
        // Without a receiver object in the connect call, Qt runs this in the thread that emits the
        // signal, while settings() may be reading in another.
        Locking::ScopedLock lock(m_settingsMutex);
        m_settings = m_server.settings();
    });
}

ServerAccounts::~ServerAccounts()
{
    // The lambda captures this and has no receiver object that would end the connection, so it has
    // to be cut by hand before members go away.
    QObject::disconnect(m_settingsConnection);
    // The handler refers to both managers and the permission manager to the users, hence this
    // order. The audit log stays until the members are destroyed after this body.
    m_authHandler.reset();
    m_permissions.reset();
    m_users.reset();
}

Settings ServerAccounts::settings() const
{
    // The copy is made under the lock, so the caller holds a consistent value that a later update
    // can't change.
    Locking::ScopedLock lock(m_settingsMutex);
    return m_settings;
}

Futures::Executor* ServerAccounts::mainThreadExecutor() const
{
    return m_server.mainThreadExecutor().get();
}

bool ServerAccounts::hasServerIndex() const
{
    // m_index is a reference, so a function filled in after construction is found here. While it
    // is empty the answer is false.
    return m_index.hasServerIndex && m_index.hasServerIndex();
}

bool ServerAccounts::hasHomeFolder(int userId) const
{
    return m_index.hasHomeFolder && m_index.hasHomeFolder(userId);
}

void ServerAccounts::createHomeFolder(const User& user)
{
    // The caller gets no error when there is no index; the warning in the trace is the one sign
    // that the folder wasn't made.
    if (!m_index.createHomeFolder) {
        Ferrow::Trace::warning("ServerAccounts # No server index: home folder of user %d not created", user.id);
        return;
    }
    m_index.createHomeFolder(user);
}

void ServerAccounts::renameHomeFolder(const User& user)
{
    if (!m_index.renameHomeFolder) {
        Ferrow::Trace::warning("ServerAccounts # No server index: home folder of user %d not renamed", user.id);
        return;
    }
    m_index.renameHomeFolder(user);
}

void ServerAccounts::deleteUserContent(int userId)
{
    if (!m_index.deleteUserContent) {
        Ferrow::Trace::warning("ServerAccounts # No server index: content of user %d not deleted", userId);
        return;
    }
    m_index.deleteUserContent(userId);
}

std::shared_ptr<PermissionNode> ServerAccounts::findIndexNode(const QByteArray& nodeId) const
{
    // Null can mean that there is no index function or that the lookup itself gave null; callers
    // can't tell the two apart.
    return m_index.findIndexNode ? m_index.findIndexNode(nodeId) : nullptr;
}

std::shared_ptr<PermissionNode> ServerAccounts::findIndexNodeForCanvas(const QByteArray& canvasId) const
{
    return m_index.findIndexNodeForCanvas ? m_index.findIndexNodeForCanvas(canvasId) : nullptr;
}

std::shared_ptr<PermissionNode> ServerAccounts::findIndexFolderByName(const QByteArray& name) const
{
    return m_index.findIndexFolderByName ? m_index.findIndexFolderByName(name) : nullptr;
}

} // namespace Korrin
