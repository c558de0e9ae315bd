/*
 * Decides what a user may do with a node of the server index. The constructor queues a load of the
 * user and group entries into two caches on the database connection, and readers wait at a gate
 * until that load ends. An action is first mapped to a required level, then hasPermission walks
 * from the node towards the root looking for an entry that settles it. m_cacheLock guards the
 * caches and m_gateMutex the load state; wait at the gate before taking m_cacheLock, because the
 * load needs that lock before it can open the gate.
 */
#include "accounts/PermissionManager.h"

#include "accounts/AccountHost.h"
#include "accounts/AccountSql_p.h"
#include "accounts/PermissionAttributeNames_p.h"
#include "accounts/PermissionNode.h"
#include "accounts/UserManager.h"
#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"
#include "locking/SharedLock.h"
#include "locking/UniqueLock.h"

#include <climits>

namespace Korrin {

using namespace AccountSql;

namespace {

// Sets the gate open when the load ends, however it ends.
class GateOpener {
public:
    explicit GateOpener(std::function<void(bool)> open) : m_open(std::move(open)) {}
    ~GateOpener() { m_open(m_failed); }
    void succeeded() { m_failed = false; }

private:
    std::function<void(bool)> m_open;
    // Starts as failed, so an exception in either query still opens the gate and no waiter hangs,
    // while the failure is recorded.
    bool m_failed = true;
};

} // namespace

PermissionManager::PermissionManager(AccountHost& server, UserManager& users, SqlConnection* connection)
    : m_server(server), m_users(users), m_connection(connection)
{
    loadCache();
    users.userDeleted.addListener(m_lifetime.weak(), [this](int id) { userDeleted(id); });
    users.groupDeleted.addListener(m_lifetime.weak(), [this](int id) { groupDeleted(id); });
}

PermissionManager::~PermissionManager()
{
    // The load and the queued writes use this manager; they run before it goes.
    if (!m_connection->isOwnThread()) {
        try {
            // Relies on the connection running its tasks in order: the empty task finishes after
            // the work queued before it. On the connection's own thread the wait is skipped, since
            // the task could not run while this call blocks it.
            Futures::via(m_connection, [] {}).get();
        } catch (const std::exception&) {
            // A stopped connection runs nothing more, so nothing can reach this manager.
        }
    }
}

void PermissionManager::loadCache()
{
    {
        Locking::ScopedLock lock(m_gateMutex);
        m_loaded.store(false);
        m_loadFailed = false;
    }
    Futures::via(m_connection, [this] {
        GateOpener gate([this](bool failed) { openGate(failed); });
        const auto load = [this](const char* sql, UserOrGroup kind) {
            QSqlQuery& query = statement(*m_connection, sql);
            ACCOUNT_EXEC_OR_THROW(query, "PermissionManager::loadCache");
            {
                Locking::ScopedLock lock(m_cacheLock);
                Cache& cache = cacheOf(kind);
                // Columns are user or group id, node id and level name. try_emplace keeps an entry
                // that is already cached, so a repeated row does not replace the first.
                while (query.next())
                    cache[query.value(1).toByteArray()].try_emplace(query.value(0).toInt(),
                                                                     strToPermission(query.value(2).toString()));
            }
            query.finish();
        };
        load("SELECT user_id, server_index_node_id, permission FROM user_permissions", UserOrGroup::User);
        load("SELECT group_id, server_index_node_id, permission FROM group_permissions", UserOrGroup::Group);
        gate.succeeded();
    });
}

void PermissionManager::openGate(bool failed)
{
    {
        // Both flags change under the mutex, so a waiter cannot miss the notification between
        // testing m_loaded and going to sleep.
        Locking::ScopedLock lock(m_gateMutex);
        m_loadFailed = failed;
        m_loaded.store(true);
    }
    m_gateOpened.notify_all();
}

// Returns after a failed load too; the checks then work with the rows that were read. waitForLoad
// is the variant that reports the failure. The load itself must not call this, as the gate opens
// only when it ends.
void PermissionManager::waitUntilLoaded() const
{
    if (m_loaded.load(std::memory_order_acquire))
        return;
    Locking::UniqueLock lock(m_gateMutex);
    m_gateOpened.wait(lock.native(), [this]() LOCKING_REQUIRES(m_gateMutex) { return m_loaded.load(); });
}

void PermissionManager::waitForLoad() const
{
    waitUntilLoaded();
    Locking::ScopedLock lock(m_gateMutex);
    if (m_loadFailed)
        throw std::runtime_error("SQL query failed");
}

AccessControlList PermissionManager::permissionOverrides(const QByteArray& nodeId) const
{
    waitUntilLoaded();
    AccessControlList acl;
    Locking::SharedLock lock(m_cacheLock);
    const auto users = m_userCache.constFind(nodeId);
    if (users != m_userCache.cend())
        for (const auto& [id, level] : *users)
            acl.userPermissions.insert(id, level);
    const auto groups = m_groupCache.constFind(nodeId);
    if (groups != m_groupCache.cend())
        for (const auto& [id, level] : *groups)
            acl.groupPermissions.insert(id, level);
    return acl;
}

// Collects what this one node says about the user, without looking at its ancestors. The three
// results stay separate, and an empty one means no entry, which differs from a stored None:
// hasPermission walks on past a missing user entry but stops at a stored None.
PermissionManager::ExplicitPermission PermissionManager::explicitPermission(const ActingUser& user,
                                                                            const PermissionNode& node,
                                                                            QSet<int>* seenGroups) const
{
    waitUntilLoaded();
    ExplicitPermission result;
    const QByteArray nodeId = node.nodeId();
    const std::optional<int> owner = node.intAttribute(PermissionAttributeNames::owner());
    {
        Locking::SharedLock lock(m_cacheLock);
        // Ownership comes from the node's attribute and takes precedence over a cached entry for
        // the same user.
        if (owner && *owner == user.user.id) {
            result.userPermission = Permission::Owner;
        } else {
            const auto entries = m_userCache.constFind(nodeId);
            if (entries != m_userCache.cend()) {
                const auto found = entries->find(user.user.id);
                if (found != entries->end())
                    result.userPermission = found->second;
            }
        }
        const auto groupEntries = m_groupCache.constFind(nodeId);
        for (const Group& group : user.user.groups) {
            if (groupEntries == m_groupCache.cend())
                break;
            // A group's nearest entry counts and hides those further up. With View for group 1001
            // on a folder and Edit on its parent, the walk records 1001 at the folder and skips
            // the parent's Edit.
            if (seenGroups && seenGroups->contains(group.id))
                continue;
            const auto found = groupEntries->find(group.id);
            if (found == groupEntries->end())
                continue;
            if (seenGroups)
                seenGroups->insert(group.id);
            if (!result.groupPermission || found->second > *result.groupPermission)
                result.groupPermission = found->second;
        }
    }
    if (node.isCanvasDocument()) {
        const std::optional<QString> canvasId = node.stringAttribute(PermissionAttributeNames::canvasId());
        if (canvasId && user.linkCanvasIds.contains(canvasId->toUtf8()))
            result.linkPermission = canvasLinkPermission(node);
    }
    return result;
}

bool PermissionManager::hasPermission(const ActingUser& user, Permission required, const PermissionNode& node,
                                      QSet<int>* seenGroups) const
{
    // Nobody is refused before the admin test, so actions mapped to it are closed to admins as
    // well.
    if (required > Permission::Owner)
        return false;
    if (user.user.admin)
        return true;
    QSet<int> ownSet;
    const PermissionNode* current = &node;
    QSet<int>* seen = seenGroups ? seenGroups : &ownSet;
    while (current) {
        const ExplicitPermission e = explicitPermission(user, *current, seen);
        if (e.linkPermission && *e.linkPermission >= required)
            return true;
        // A personal entry settles the question in both directions. With View on a folder, a
        // request for Edit fails there even if a group has Edit on the same folder or its parent.
        if (e.userPermission)
            return *e.userPermission >= required;
        // Ownership is not inherited: it must come from the starting node, and neither its groups
        // nor its ancestors can supply it.
        if (required == Permission::Owner)
            return false;
        if (e.groupPermission && *e.groupPermission >= required)
            return true;
        current = current->parentNode();
    }
    return false;
}

bool PermissionManager::hasOwnershipRecursive(const ActingUser& user, const PermissionNode& node) const
{
    return hasPermission(user, Permission::Owner, node) && !hasAnotherOwnerRecursive(user, node);
}

// Looks at what lies below the node, not at the node itself. Children without an owner attribute
// do not count as owned by someone else, but folders among them are still searched.
bool PermissionManager::hasAnotherOwnerRecursive(const ActingUser& user, const PermissionNode& node) const
{
    for (int i = 0; i < node.childCount(); ++i) {
        const PermissionNode* child = node.childAt(i);
        const std::optional<int> owner = child->intAttribute(PermissionAttributeNames::owner());
        if (owner && *owner != user.user.id)
            return true;
        if (child->isFolder() && hasAnotherOwnerRecursive(user, *child))
            return true;
    }
    return false;
}

bool PermissionManager::hasChildWithViewPermission(const ActingUser& user, const PermissionNode& node) const
{
    for (int i = 0; i < node.childCount(); ++i) {
        const PermissionNode* child = node.childAt(i);
        const ExplicitPermission e = explicitPermission(user, *child);
        const auto grants = [](const std::optional<Permission>& p) { return p && *p > Permission::None; };
        // A personal entry of None cancels the group's grant on the same child but not a link
        // grant; the search still goes on below that child.
        if (grants(e.linkPermission) || grants(e.userPermission) || (!e.userPermission && grants(e.groupPermission)))
            return true;
        if (hasChildWithViewPermission(user, *child))
            return true;
    }
    return false;
}

bool PermissionManager::isNodeVisibleToUser(const ActingUser& user, const PermissionNode& node) const
{
    return hasPermission(user, Permission::View, node) || hasChildWithViewPermission(user, node);
}

Permission PermissionManager::canvasLinkPermission(const PermissionNode& node) const
{
    const std::optional<QString> text = node.stringAttribute(PermissionAttributeNames::linkPermission());
    if (!text)
        return Permission::None;
    // A stored Owner or Nobody is turned into None rather than lowered to Edit.
    const Permission level = strToPermission(*text);
    // A share link never grants more than Edit.
    return level > Permission::Edit ? Permission::None : level;
}

// Recurses to the root first, so entries of nearer nodes overwrite those from further up. The
// start node has depth 0, its parent -1 and its grandparent -2; a larger depth therefore means
// nearer.
void PermissionManager::collectCachedPermissions(const PermissionNode& node, AccessControlList& acl, int depth) const
{
    if (const PermissionNode* parent = node.parentNode())
        collectCachedPermissions(*parent, acl, depth - 1);
    const AccessControlList own = permissionOverrides(node.nodeId());
    for (auto it = own.userPermissions.cbegin(); it != own.userPermissions.cend(); ++it)
        acl.userPermissions[it.key()] = AccessControlList::PermissionWithDepth(it->permission, depth);
    for (auto it = own.groupPermissions.cbegin(); it != own.groupPermissions.cend(); ++it)
        acl.groupPermissions[it.key()] = AccessControlList::PermissionWithDepth(it->permission, depth);
    const std::optional<int> owner = node.intAttribute(PermissionAttributeNames::owner());
    if (!owner)
        return;
    // The start node's owner replaces any entry the same user had. An ancestor's owner is listed
    // with Edit, since ownership is not inherited, and the system user is not added that way.
    if (depth == 0)
        acl.userPermissions[*owner] = AccessControlList::PermissionWithDepth(Permission::Owner, 0);
    else if (*owner != UserManager::systemUser().id)
        acl.userPermissions[*owner] = AccessControlList::PermissionWithDepth(Permission::Edit, depth);
}

void PermissionManager::resolveAcl(AccessControlList& acl, const QMap<int, QSet<int>>& members)
{
    for (auto group = acl.groupPermissions.cbegin(); group != acl.groupPermissions.cend(); ++group) {
        const auto found = members.constFind(group.key());
        if (found == members.cend() || found->isEmpty())
            continue;
        // A group raises a member's entry only from a nearer node: with the user at View, depth
        // -2, and the group at Edit, depth -1, the user ends at Edit. At equal depth the personal
        // entry stands, matching hasPermission. Members without a personal entry are not added.
        for (auto user = acl.userPermissions.begin(); user != acl.userPermissions.end(); ++user) {
            if (!found->contains(user.key()) || group->depth <= user->depth)
                continue;
            user->permission = std::max(user->permission, group->permission);
        }
    }
}

ResourcePermissions PermissionManager::effectivePermissions(const PermissionNode& node) const
{
    const QMap<int, QSet<int>> members = m_users.cachedGroups();
    AccessControlList acl;
    collectCachedPermissions(node, acl, 0);
    resolveAcl(acl, members);
    ResourcePermissions result;
    result.userPermissions = acl.userPermissions;
    result.groupPermissions = acl.groupPermissions;
    result.editorsCanShare = editorsCanShare(node);
    return result;
}

bool PermissionManager::editorsCanShare(const PermissionNode& node) const
{
    return node.boolAttribute(PermissionAttributeNames::editorsCanShare()).value_or(true);
}

// In the trash, Delete and Move stay with the owner, while viewing, copying and editing content
// map to Nobody.
Permission PermissionManager::permissionForAction(DocumentAction action, const PermissionNode& node) const
{
    const bool inTrash = node.isInTrashFolder();
    switch (action) {
    case DocumentAction::Rename:
        return inTrash ? Permission::Nobody : Permission::Edit;
    case DocumentAction::Delete:
    case DocumentAction::Move:
        return Permission::Owner;
    case DocumentAction::Copy:
    case DocumentAction::ViewContent:
        return inTrash ? Permission::Nobody : Permission::View;
    case DocumentAction::EditContent:
        return inTrash ? Permission::Nobody : Permission::Edit;
    case DocumentAction::ViewSettings:
        return inTrash ? Permission::Owner : Permission::View;
    case DocumentAction::EditSettings:
        return inTrash ? Permission::Nobody : (editorsCanShare(node) ? Permission::Edit : Permission::Owner);
    case DocumentAction::SetEditorsCanShare:
    case DocumentAction::ChangeOwner:
        break;
    }
    return inTrash ? Permission::Nobody : Permission::Owner;
}

Permission PermissionManager::permissionForAction(FolderAction action, const PermissionNode& node) const
{
    using P = Permission;
    // The trash folder itself is tested before folders inside it, as the two allow different
    // actions: Delete needs Owner inside the trash but maps to Nobody for the trash folder.
    if (node.trashFolderOwner() != 0) {
        switch (action) {
        case FolderAction::MoveCanvas:
        case FolderAction::MoveFolder:
        case FolderAction::ViewContent:
        case FolderAction::ViewPermissions:
            return P::Owner;
        default:
            return P::Nobody;
        }
    }
    if (node.isInTrashFolder()) {
        switch (action) {
        case FolderAction::Move:
        case FolderAction::Delete:
        case FolderAction::ViewContent:
        case FolderAction::ViewPermissions:
            return P::Owner;
        default:
            return P::Nobody;
        }
    }
    const bool root = node.parentNode() == nullptr;
    const bool home = node.isHomeFolder();
    const bool templates = node.isTemplatesFolder();
    const bool special = root || home || templates;
    switch (action) {
    case FolderAction::CreateSubfolder:
    case FolderAction::MoveFolder:
        return P::Edit;
    case FolderAction::CreateCanvas:
    case FolderAction::MoveCanvas:
        // Canvases directly at the root are possible only on an internal server; elsewhere even
        // admins are refused.
        return root && !m_users.isInternalServer() ? P::Nobody : P::Edit;
    case FolderAction::Rename:
        return special ? P::Nobody : P::Edit;
    case FolderAction::Copy:
    case FolderAction::ViewContent:
    case FolderAction::ViewPermissions:
        return P::View;
    case FolderAction::Move:
    case FolderAction::Delete:
    case FolderAction::ChangeOwner:
        return special ? P::Nobody : P::Owner;
    case FolderAction::EditPermissions:
        return root ? P::Nobody : (editorsCanShare(node) ? P::Edit : P::Owner);
    case FolderAction::SetEditorsCanShare:
        return root ? P::Nobody : P::Owner;
    }
    return P::Nobody;
}

bool PermissionManager::isAllowed(const ActingUser& user, DocumentAction action, const PermissionNode& node) const
{
    // Uses visibility instead of the level from permissionForAction.
    if (action == DocumentAction::ViewSettings)
        return isNodeVisibleToUser(user, node);
    return hasPermission(user, permissionForAction(action, node), node);
}

bool PermissionManager::isAllowed(const ActingUser& user, FolderAction action, const PermissionNode& node) const
{
    const Permission required = permissionForAction(action, node);
    // Ownership of a folder has to cover its whole content: user 5 cannot delete a folder holding
    // a canvas owned by user 7. Admins skip this test, because hasAnotherOwnerRecursive compares
    // owner ids and would refuse them.
    if (required == Permission::Owner && !user.user.admin)
        return hasOwnershipRecursive(user, node);
    return hasPermission(user, required, node);
}

// Variant for callers that know a document only by type and id. The server index gets a fixed set
// of actions without a node lookup; a canvas is resolved to its node first, and a failed lookup
// denies the action.
bool PermissionManager::isAllowed(const ActingUser& user, DocumentAction action, const QByteArray& documentType,
                                  const QByteArray& documentId, const QByteArray& documentName) const
{
    if (documentType == "server-index")
        return action == DocumentAction::ViewContent || action == DocumentAction::EditContent ||
               action == DocumentAction::ViewSettings;
    if (documentType != "qv-brevia")
        return true;
    if (!m_server.hasServerDocuments()) {
        Ferrow::Trace::warning("PermissionManager::isAllowed # null ServerDocumentsPtr");
        return false;
    }
    if (!m_server.hasServerIndex()) {
        Ferrow::Trace::warning("PermissionManager::isAllowed # null ServerIndex");
        return false;
    }
    const std::shared_ptr<PermissionNode> node = m_server.findIndexNodeForCanvas(documentId);
    if (!node) {
        Ferrow::Trace::warning("PermissionManager::isAllowed # Server index node not found for %s [%s]",
                               documentName.constData(), documentId.constData());
        return false;
    }
    return isAllowed(user, action, *node);
}

void PermissionManager::userDeleted(int userId)
{
    // Waiting first matters twice: the load could otherwise add the user's rows again after the
    // removal, and waiting with m_cacheLock held would block the load.
    waitUntilLoaded();
    Locking::ScopedLock lock(m_cacheLock);
    for (auto it = m_userCache.begin(); it != m_userCache.end();) {
        it->erase(userId);
        it = it->empty() ? m_userCache.erase(it) : std::next(it);
    }
}

void PermissionManager::groupDeleted(int groupId)
{
    // Same order as in userDeleted: wait for the load, then lock.
    waitUntilLoaded();
    Locking::ScopedLock lock(m_cacheLock);
    for (auto it = m_groupCache.begin(); it != m_groupCache.end();) {
        it->erase(groupId);
        it = it->empty() ? m_groupCache.erase(it) : std::next(it);
    }
}

} // namespace Korrin
