#include "accounts/PermissionManager.h"
#include "locking/ScopedLock.h"

#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/AuditLog.h"
#include "accounts/PermissionAttributeNames_p.h"
#include "accounts/PermissionNode.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"

#include <climits>
#include <vector>

namespace Korrin {

using namespace AccountSql;

namespace {

constexpr int kGuestId = 100;
constexpr int kAllUsersId = 1;
constexpr int kInternalServerId = 2;

[[noreturn]] void refuseLevel(Permission level)
{
    throw PermissionDeniedError(QStringLiteral("Invalid permission %1").arg(permissionToStr(level)).toStdString());
}

} // namespace

QSqlQuery& PermissionManager::setPermissionQuery(UserOrGroup kind, bool newEntry)
{
    const bool user = kind == UserOrGroup::User;
    if (newEntry)
        return statement(*m_connection,
                         user ? "INSERT INTO user_permissions (user_id, server_index_node_id, permission) VALUES (?, ?, ?)"
                              : "INSERT INTO group_permissions (group_id, server_index_node_id, permission) VALUES (?, ?, ?)");
    return statement(*m_connection,
                     user ? "UPDATE user_permissions SET permission = ? WHERE user_id = ? AND server_index_node_id = ?"
                          : "UPDATE group_permissions SET permission = ? WHERE group_id = ? AND server_index_node_id = ?");
}

bool PermissionManager::setPermissionImpl(UserOrGroup kind, int id, const PermissionNode& node, Permission level)
{
    waitUntilLoaded();
    const QByteArray key = node.nodeId();
    Cache& cache = cacheOf(kind);
    bool newEntry = false;
    {
        // Decided and changed in one section, so that two writers never both insert the same entry.
        Locking::ScopedLock lock(m_cacheLock);
        Entries& entries = cache[key];
        const auto found = entries.find(id);
        if (found != entries.end() && found->second == level)
            return false;
        newEntry = found == entries.end();
        entries[id] = level;
    }
    const QString nodeId = QString::fromUtf8(key);
    const QString levelText = permissionToStr(level);
    Futures::via(m_connection, [this, kind, newEntry, id, nodeId, levelText] {
        QSqlQuery& query = setPermissionQuery(kind, newEntry);
        if (newEntry) {
            query.addBindValue(id);
            query.addBindValue(nodeId);
            query.addBindValue(levelText);
        } else {
            query.addBindValue(levelText);
            query.addBindValue(id);
            query.addBindValue(nodeId);
        }
        ACCOUNT_EXEC(query, "PermissionManager::setPermission");
    });
    return true;
}

bool PermissionManager::clearPermissionImpl(UserOrGroup kind, int id, const PermissionNode& node)
{
    waitUntilLoaded();
    const QByteArray key = node.nodeId();
    {
        Locking::ScopedLock lock(m_cacheLock);
        Cache& cache = cacheOf(kind);
        const auto entries = cache.find(key);
        if (entries == cache.end() || entries->erase(id) == 0)
            return false;
        if (entries->empty())
            cache.erase(entries);
    }
    const QString nodeId = QString::fromUtf8(key);
    Futures::via(m_connection, [this, kind, id, nodeId] {
        QSqlQuery& query = statement(*m_connection,
                                     kind == UserOrGroup::User
                                         ? "DELETE FROM user_permissions WHERE user_id = ? AND server_index_node_id = ?"
                                         : "DELETE FROM group_permissions WHERE group_id = ? AND server_index_node_id = ?",
                                     {id, nodeId});
        ACCOUNT_EXEC(query, "PermissionManager::clearPermission");
    });
    return true;
}

bool PermissionManager::setUserPermissionOverride(int userId, const std::shared_ptr<PermissionNode>& node,
                                                  Permission level)
{
    if (level > Permission::Edit)
        throw std::logic_error("Not implemented");
    checkPermissionConstraints(UserOrGroup::User, userId, *node);
    const bool changed = setPermissionImpl(UserOrGroup::User, userId, *node, level);
    if (changed)
        permissionsChanged.raise(node);
    return changed;
}

bool PermissionManager::setGroupPermissionOverride(int groupId, const std::shared_ptr<PermissionNode>& node,
                                                   Permission level)
{
    if (level > Permission::Owner)
        refuseLevel(level);
    checkPermissionConstraints(UserOrGroup::Group, groupId, *node);
    const bool changed = setPermissionImpl(UserOrGroup::Group, groupId, *node, level);
    if (changed)
        permissionsChanged.raise(node);
    return changed;
}

bool PermissionManager::clearUserPermissionOverride(int userId, const std::shared_ptr<PermissionNode>& node)
{
    checkPermissionConstraints(UserOrGroup::User, userId, *node);
    const bool changed = clearPermissionImpl(UserOrGroup::User, userId, *node);
    if (changed)
        permissionsChanged.raise(node);
    return changed;
}

bool PermissionManager::clearGroupPermissionOverride(int groupId, const std::shared_ptr<PermissionNode>& node)
{
    checkPermissionConstraints(UserOrGroup::Group, groupId, *node);
    const bool changed = clearPermissionImpl(UserOrGroup::Group, groupId, *node);
    if (changed)
        permissionsChanged.raise(node);
    return changed;
}

void PermissionManager::clearAllPermissionOverrides(const std::shared_ptr<PermissionNode>& node)
{
    waitUntilLoaded();
    const QByteArray nodeId = node->nodeId();
    {
        Locking::ScopedLock lock(m_cacheLock);
        // Nodes without entries have no key; a key always holds at least one entry.
        const bool removed = m_userCache.remove(nodeId) + m_groupCache.remove(nodeId) > 0;
        if (!removed)
            return;
    }
    Futures::via(m_connection, [this, nodeId = QString::fromUtf8(nodeId)] {
        QSqlQuery& users = statement(*m_connection, "DELETE FROM user_permissions WHERE server_index_node_id = ?", {nodeId});
        ACCOUNT_EXEC_OR_THROW(users, "PermissionManager::clearAllPermissionOverrides");
        QSqlQuery& groups =
            statement(*m_connection, "DELETE FROM group_permissions WHERE server_index_node_id = ?", {nodeId});
        ACCOUNT_EXEC_OR_THROW(groups, "PermissionManager::clearAllPermissionOverrides");
    });
    permissionsChanged.raise(node);
}

void PermissionManager::checkPermissionConstraints(UserOrGroup kind, int id, const PermissionNode& node) const
{
    if (m_server.hasServerIndex() && !m_server.findIndexNode(node.nodeId()))
        throw PermissionDeniedError(QStringLiteral("Node %1 is detached from server index")
                                        .arg(QString::fromUtf8(node.nodeId()))
                                        .toStdString());
    if (kind == UserOrGroup::User) {
        if (id != kGuestId && !m_users.cachedUsers().contains(id))
            throw PermissionDeniedError(QStringLiteral("User %1 does not exist").arg(id).toStdString());
    } else if (id != kAllUsersId && !m_users.cachedGroups().contains(id)) {
        throw PermissionDeniedError(QStringLiteral("Group %1 does not exist").arg(id).toStdString());
    }
}

void PermissionManager::checkOwnershipConstraints(int userId) const
{
    const auto refuse = [userId] {
        throw PermissionDeniedError(QStringLiteral("User %1 does not exist").arg(userId).toStdString());
    };
    if (m_users.isInternalServer()) {
        if (userId != kInternalServerId || !m_users.cachedUsers().contains(userId))
            refuse();
        return;
    }
    if (userId != kGuestId && !m_users.cachedUsers().contains(userId))
        refuse();
}

bool PermissionManager::setOwner(int userId, const std::shared_ptr<PermissionNode>& node)
{
    const std::optional<int> owner = node->intAttribute(PermissionAttributeNames::owner());
    if (owner && *owner == userId)
        return false;
    checkOwnershipConstraints(userId);
    node->setIntAttribute(PermissionAttributeNames::owner(), userId);
    permissionsChanged.raise(node);
    return true;
}

bool PermissionManager::setEditorsCanShare(bool flag, const std::shared_ptr<PermissionNode>& node)
{
    const std::optional<bool> current = node->boolAttribute(PermissionAttributeNames::editorsCanShare());
    if (current ? *current == flag : flag)
        return false;
    node->setBoolAttribute(PermissionAttributeNames::editorsCanShare(), flag);
    permissionsChanged.raise(node);
    return true;
}

bool PermissionManager::setCanvasLinkPermission(Permission level, const std::shared_ptr<PermissionNode>& node)
{
    const QString text = permissionToStr(level);
    if (node->stringAttribute(PermissionAttributeNames::linkPermission()) == text)
        return false;
    if (level > Permission::Edit)
        throw PermissionDeniedError(QStringLiteral("Invalid value for link_permission %1").arg(text).toStdString());
    node->setStringAttribute(PermissionAttributeNames::linkPermission(), text);
    permissionsChanged.raise(node);
    return true;
}

bool PermissionManager::setPermissionOverrides(const ActingUser& actingUser, const ResourcePermissions& permissions,
                                               const std::shared_ptr<PermissionNode>& node)
{
    CanvasOrFolder kind;
    QString targetId;
    if (node->isFolder()) {
        kind = CanvasOrFolder::Folder;
        targetId = QString::fromUtf8(node->nodeName());
    } else if (node->isCanvasDocument()) {
        kind = CanvasOrFolder::Canvas;
        const std::optional<QString> canvasId = node->stringAttribute("canvas-id");
        if (!canvasId)
            throw std::logic_error("Missing canvas-id attribute of a server index node");
        targetId = *canvasId;
    } else {
        throw std::logic_error("Unsupported server index node type");
    }

    const AccessControlList current = permissionOverrides(node->nodeId());
    const bool currentFlag = editorsCanShare(*node);
    const auto toClear = [](const QMap<int32_t, AccessControlList::PermissionWithDepth>& now,
                            const QMap<int32_t, AccessControlList::PermissionWithDepth>& wanted) {
        std::vector<int> ids;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto sent = wanted.constFind(it.key());
            if (sent == wanted.cend() || sent->depth != 0)
                ids.push_back(it.key());
        }
        return ids;
    };
    const std::vector<int> usersToClear = toClear(current.userPermissions, permissions.userPermissions);
    const std::vector<int> groupsToClear = toClear(current.groupPermissions, permissions.groupPermissions);

    std::vector<std::pair<int, Permission>> usersToSet;
    std::optional<int> newOwner;
    std::optional<int> previousOwner;
    for (auto it = permissions.userPermissions.cbegin(); it != permissions.userPermissions.cend(); ++it) {
        checkPermissionConstraints(UserOrGroup::User, it.key(), *node);
        if (it->permission == Permission::Owner) {
            checkOwnershipConstraints(it.key());
            if (newOwner)
                throw PermissionDeniedError("Node can have only one owner");
            newOwner = it.key();
            previousOwner = node->intAttribute(PermissionAttributeNames::owner());
        } else if (it->permission > Permission::Owner) {
            refuseLevel(it->permission);
        } else {
            usersToSet.emplace_back(it.key(), it->permission);
        }
    }
    const bool flagChanges = permissions.editorsCanShare != currentFlag;
    std::vector<std::pair<int, Permission>> groupsToSet;
    for (auto it = permissions.groupPermissions.cbegin(); it != permissions.groupPermissions.cend(); ++it) {
        checkPermissionConstraints(UserOrGroup::Group, it.key(), *node);
        if (it->permission == Permission::Owner)
            throw PermissionDeniedError("Group can't be an owner");
        if (it->permission > Permission::Owner)
            refuseLevel(it->permission);
        groupsToSet.emplace_back(it.key(), it->permission);
    }

    AuditLog* audit = m_server.auditLog();
    for (const int id : usersToClear)
        if (clearPermissionImpl(UserOrGroup::User, id, *node) && audit)
            audit->logClearPermission(actingUser, kind, targetId, UserOrGroup::User, id);
    for (const int id : groupsToClear)
        if (clearPermissionImpl(UserOrGroup::Group, id, *node) && audit)
            audit->logClearPermission(actingUser, kind, targetId, UserOrGroup::Group, id);
    for (const auto& [id, level] : usersToSet)
        if (setPermissionImpl(UserOrGroup::User, id, *node, level) && audit)
            audit->logSetPermission(actingUser, kind, targetId, UserOrGroup::User, id, level);
    for (const auto& [id, level] : groupsToSet)
        if (setPermissionImpl(UserOrGroup::Group, id, *node, level) && audit)
            audit->logSetPermission(actingUser, kind, targetId, UserOrGroup::Group, id, level);
    if (newOwner) {
        if (previousOwner && setPermissionImpl(UserOrGroup::User, *previousOwner, *node, Permission::Edit) && audit)
            audit->logSetPermission(actingUser, kind, targetId, UserOrGroup::User, *previousOwner, Permission::Edit);
        if (setOwner(*newOwner, node) && audit)
            audit->logSetPermission(actingUser, kind, targetId, UserOrGroup::User, *newOwner, Permission::Owner);
    }
    if (flagChanges && setEditorsCanShare(permissions.editorsCanShare, node) && audit)
        audit->logSetEditorsCanChange(actingUser, kind, targetId, permissions.editorsCanShare);

    const bool changed = flagChanges || newOwner || !usersToClear.empty() || !groupsToClear.empty() ||
                         !usersToSet.empty() || !groupsToSet.empty();
    if (changed)
        permissionsChanged.raise(node);
    return changed;
}

} // namespace Korrin
