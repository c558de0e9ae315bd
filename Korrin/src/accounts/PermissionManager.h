#pragma once

#include "accounts/AccessControlList.h"
#include "accounts/ActingUser.h"
#include "accounts/Permission.h"
#include "accounts/ResourcePermissions.h"
#include "locking/Mutex.h"
#include "locking/SharedMutex.h"
#include "ostrel/Event.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>

class QSqlQuery;

namespace Korrin {

class AccountHost;
class PermissionNode;
class SqlConnection;
class UserManager;

// Answers every access question on the canvases and folders of the server index from a cache of the
// explicit user and group permissions, loaded once from the account database, and changes those
// permissions, owners and sharing flags. Questions and changes may come from any thread (the server's
// come from the main thread, which owns the nodes): the cache is guarded by a reader-writer lock, and
// statements run on the SQL thread without being waited for. Until the load has ended, every question waits.
class PermissionManager {
public:
    struct ExplicitPermission {
        std::optional<Permission> linkPermission;
        std::optional<Permission> userPermission;
        std::optional<Permission> groupPermission;
    };

    // Starts the cache load and listens for deleted users and groups.
    PermissionManager(AccountHost& server, UserManager& users, SqlConnection* connection);
    ~PermissionManager();
    PermissionManager(const PermissionManager&) = delete;
    PermissionManager& operator=(const PermissionManager&) = delete;

    // Raised with a server-index node whose entries, owner, link level or sharing flag changed.
    Ostrel::Event<std::shared_ptr<PermissionNode>> permissionsChanged;

    // Queues the load of both tables; questions wait until it has ended, successfully or not.
    void loadCache();
    // Blocks until the load has ended; throws std::runtime_error "SQL query failed" when it failed,
    // so that the server's start fails with it.
    void waitForLoad() const;

    AccessControlList permissionOverrides(const QByteArray& nodeId) const;
    ExplicitPermission explicitPermission(const ActingUser& user, const PermissionNode& node,
                                          QSet<int>* seenGroups = nullptr) const;
    bool hasPermission(const ActingUser& user, Permission required, const PermissionNode& node,
                       QSet<int>* seenGroups = nullptr) const;
    bool hasOwnershipRecursive(const ActingUser& user, const PermissionNode& node) const;
    bool hasAnotherOwnerRecursive(const ActingUser& user, const PermissionNode& node) const;
    bool hasChildWithViewPermission(const ActingUser& user, const PermissionNode& node) const;
    bool isNodeVisibleToUser(const ActingUser& user, const PermissionNode& node) const;
    // The node's link level; levels above Edit read as None.
    Permission canvasLinkPermission(const PermissionNode& node) const;
    void collectCachedPermissions(const PermissionNode& node, AccessControlList& acl, int depth) const;
    static void resolveAcl(AccessControlList& acl, const QMap<int, QSet<int>>& members);
    ResourcePermissions effectivePermissions(const PermissionNode& node) const;
    Permission permissionForAction(DocumentAction action, const PermissionNode& node) const;
    Permission permissionForAction(FolderAction action, const PermissionNode& node) const;
    bool isAllowed(const ActingUser& user, DocumentAction action, const PermissionNode& node) const;
    bool isAllowed(const ActingUser& user, FolderAction action, const PermissionNode& node) const;
    // A document by its type, id and name: the server index itself, a canvas, or any other document.
    bool isAllowed(const ActingUser& user, DocumentAction action, const QByteArray& documentType,
                   const QByteArray& documentId, const QByteArray& documentName) const;
    bool editorsCanShare(const PermissionNode& node) const;

    void userDeleted(int userId);
    void groupDeleted(int groupId);

    // Changes; the bool results say whether something changed. Refusals throw before any change.
    bool setUserPermissionOverride(int userId, const std::shared_ptr<PermissionNode>& node, Permission level);
    bool setGroupPermissionOverride(int groupId, const std::shared_ptr<PermissionNode>& node, Permission level);
    bool clearUserPermissionOverride(int userId, const std::shared_ptr<PermissionNode>& node);
    bool clearGroupPermissionOverride(int groupId, const std::shared_ptr<PermissionNode>& node);
    void clearAllPermissionOverrides(const std::shared_ptr<PermissionNode>& node);
    bool setOwner(int userId, const std::shared_ptr<PermissionNode>& node);
    bool setEditorsCanShare(bool flag, const std::shared_ptr<PermissionNode>& node);
    bool setCanvasLinkPermission(Permission level, const std::shared_ptr<PermissionNode>& node);
    bool setPermissionOverrides(const ActingUser& actingUser, const ResourcePermissions& permissions,
                                const std::shared_ptr<PermissionNode>& node);
    void checkPermissionConstraints(UserOrGroup kind, int id, const PermissionNode& node) const;
    void checkOwnershipConstraints(int userId) const;
    bool setPermissionImpl(UserOrGroup kind, int id, const PermissionNode& node, Permission level);
    bool clearPermissionImpl(UserOrGroup kind, int id, const PermissionNode& node);
    // SQL thread only: the statement that writes a user or group entry, new or changed.
    QSqlQuery& setPermissionQuery(UserOrGroup kind, bool newEntry);

private:
    // The explicit entries of each node, by node id and then by user or group id: one hash look-up
    // per node visited, and all entries of a node together.
    using Entries = std::map<int, Permission>;
    using Cache = QHash<QByteArray, Entries>;

    void waitUntilLoaded() const;
    void openGate(bool failed);
    Cache& cacheOf(UserOrGroup kind) { return kind == UserOrGroup::User ? m_userCache : m_groupCache; }

    AccountHost& m_server;
    UserManager& m_users;
    SqlConnection* m_connection;

    mutable Locking::SharedMutex m_cacheLock;
    Cache m_userCache LOCKING_GUARDED_BY(m_cacheLock);
    Cache m_groupCache LOCKING_GUARDED_BY(m_cacheLock);

    // The load gate: open once the load has ended, on every way out of it.
    std::atomic<bool> m_loaded{false};
    mutable Locking::Mutex m_gateMutex;
    mutable std::condition_variable m_gateOpened;
    bool m_loadFailed LOCKING_GUARDED_BY(m_gateMutex) = false;

    // Last, so that the deletion listeners end before the caches go.
    Ostrel::Reference m_lifetime;
};

} // namespace Korrin
