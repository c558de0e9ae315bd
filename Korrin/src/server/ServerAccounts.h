#pragma once

#include "accounts/AccountHost.h"
#include "config/Settings.h"
#include "locking/Mutex.h"

#include <QMetaObject>

#include <atomic>
#include <memory>

namespace Korrin {

class AuditLog;
class AuthHandler;
class KorrinServer;
class PermissionManager;
class SqlConnection;
class UserManager;
struct ServerIndexAccess;

// The account, permission and authentication services of a started server on its SQL connection,
// and the server as those services see it. Built on the main thread; the services may call the
// host from the database thread, so it keeps its own copy of the settings.
class ServerAccounts : public AccountHost {
public:
    enum class Mode { Full, Internal };

    // Throws std::runtime_error "SQL query failed" when the account data cannot be loaded. In the
    // internal mode the user manager serves the in-process server and no authentication handler is made.
    ServerAccounts(KorrinServer& server, const std::shared_ptr<SqlConnection>& connection, Mode mode,
                   const ServerIndexAccess& index);
    ~ServerAccounts() override;
    ServerAccounts(const ServerAccounts&) = delete;
    ServerAccounts& operator=(const ServerAccounts&) = delete;

    UserManager& users() const { return *m_users; }
    PermissionManager& permissions() const { return *m_permissions; }
    AuditLog& audit() const { return *m_auditLog; }
    // Null in the internal mode.
    const std::shared_ptr<AuthHandler>& authHandler() const { return m_authHandler; }

    Settings settings() const override;
    Futures::Executor* mainThreadExecutor() const override;
    AuditLog* auditLog() const override { return m_auditLog.get(); }
    bool hasServerDocuments() const override { return m_hasDocuments.load(); }
    bool hasServerIndex() const override;
    bool hasHomeFolder(int userId) const override;
    void createHomeFolder(const User& user) override;
    void renameHomeFolder(const User& user) override;
    void deleteUserContent(int userId) override;
    std::shared_ptr<PermissionNode> findIndexNode(const QByteArray& nodeId) const override;
    std::shared_ptr<PermissionNode> findIndexNodeForCanvas(const QByteArray& canvasId) const override;
    std::shared_ptr<PermissionNode> findIndexFolderByName(const QByteArray& name) const override;

private:
    KorrinServer& m_server;
    const ServerIndexAccess& m_index;
    mutable Locking::Mutex m_settingsMutex;
    Settings m_settings LOCKING_GUARDED_BY(m_settingsMutex);
    QMetaObject::Connection m_settingsConnection;
    std::atomic<bool> m_hasDocuments{false};
    std::unique_ptr<AuditLog> m_auditLog;
    std::unique_ptr<UserManager> m_users;
    std::unique_ptr<PermissionManager> m_permissions;
    std::shared_ptr<AuthHandler> m_authHandler;
};

} // namespace Korrin
