/*
 * Lets users view and change who may access a canvas or a folder. The public methods for the two
 * kinds are thin and pass a CanvasOrFolder value to shared ones, which choose the action the actor
 * needs and hand a step to onResource. That one checks that the actor is active, finds the index
 * node while checking the action against it, and only then runs the step. The steps work through
 * the permission manager and write an audit entry when it reports true. Refusals and failed
 * lookups reach the caller as failed futures.
 */
#include "accounts/AuthHandler.h"

#include "accounts/AccountHost.h"
#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "core/KorrinErrors.h"
#include "futures/QueuedImmediateExecutor.h"

namespace Korrin {

namespace {

// The owner's id held by the node's "owner" attribute, if any.
std::optional<int> ownerOf(const PermissionNode& node)
{
    return node.intAttribute("owner");
}

// The level is named in the message because the refusal concerns giving the owner any level other
// than Owner.
QString ownerRefusal(CanvasOrFolder kind, Permission level)
{
    return (kind == CanvasOrFolder::Canvas ? QStringLiteral("Can't set %1 permissions for the canvas owner")
                                           : QStringLiteral("Can't set %1 permissions for the folder owner"))
        .arg(permissionToStr(level));
}

} // namespace

// The body runs inside via so that whatever it throws becomes a failed future; callers have one
// way to handle errors and need no try block around the call. The node returned has already passed
// the check for this action, but for no other.
Futures::Future<std::shared_ptr<PermissionNode>> AuthHandler::findServerIndexNodeForCanvas(
    const QByteArray& canvasId, DocumentAction action, const ActingUser& actor)
{
    return Futures::via(&Futures::QueuedImmediateExecutor::instance(), [this, canvasId, action, actor] {
        // A host without documents or index can't answer at all. That is a runtime_error, distinct
        // from NotFoundError, which says that the index was searched and has no such canvas.
        if (!m_services.host->hasServerDocuments())
            throw std::runtime_error("Null ServerDocumentsPtr");
        if (!m_services.host->hasServerIndex())
            throw std::runtime_error("Null ServerIndex");
        std::shared_ptr<PermissionNode> node = m_services.host->findIndexNodeForCanvas(canvasId);
        if (!node)
            throw NotFoundError(("Failed to find canvas " + canvasId).toStdString());
        // Permissions are judged on the node, so the lookup has to come first. An unknown id thus
        // gives NotFoundError and not a refusal.
        if (!m_services.permissions->isAllowed(actor, action, *node))
            throw PermissionDeniedError(
                ("User is not allowed to " + documentActionToStr(action) + " this document").toStdString());
        return node;
    });
}

// The counterpart for folders, with the same order of checks; the id is looked up as a folder name
// in the index.
Futures::Future<std::shared_ptr<PermissionNode>> AuthHandler::findFolder(const QByteArray& folderId,
                                                                         FolderAction action, const ActingUser& actor)
{
    return Futures::via(&Futures::QueuedImmediateExecutor::instance(), [this, folderId, action, actor] {
        if (!m_services.host->hasServerDocuments())
            throw std::runtime_error("Null ServerDocumentsPtr");
        if (!m_services.host->hasServerIndex())
            throw std::runtime_error("Null ServerIndex");
        std::shared_ptr<PermissionNode> node = m_services.host->findIndexFolderByName(folderId);
        if (!node)
            throw NotFoundError(("Failed to find folder " + folderId).toStdString());
        if (!m_services.permissions->isAllowed(actor, action, *node))
            throw PermissionDeniedError(
                ("User is not allowed to " + folderActionToStr(action) + " for this folder").toStdString());
        return node;
    });
}

// The common path of the permission methods. T is the result of the step, and as the template is
// defined in this source file, it can be used only where its definition is visible or for types
// instantiated here.
template <typename T>
Futures::Future<T> AuthHandler::onResource(CanvasOrFolder kind, const QByteArray& id, int action,
                                           const ActingUser& actor, ResourceStep<T> step)
{
    // Tested before the lookup, so an inactive actor learns nothing about whether the id exists.
    if (auto error = activeUserError(actor.user))
        return Futures::makeFuture<T>(std::move(error));
    // The action travels as an int because canvases and folders have separate enums. Nothing
    // checks that it came from the right one: a caller that passes a FolderAction with
    // CanvasOrFolder::Canvas would have it read as whichever DocumentAction has the same number.
    auto found = kind == CanvasOrFolder::Canvas ? findServerIndexNodeForCanvas(id, DocumentAction(action), actor)
                                                : findFolder(id, FolderAction(action), actor);
    // The actor and the step are captured by value, since the caller's references may be gone when
    // the node arrives. The id is converted to text once, for the audit entries. An exception from
    // the step ends up in the returned future.
    return std::move(found).thenValue(
        [actor, text = QString::fromUtf8(id), step = std::move(step)](std::shared_ptr<PermissionNode> node) {
            return step(actor, text, node);
        });
}

// Has two quite different paths. Any level but Owner sets an override for one user, while Owner
// transfers the resource and changes the previous owner's access as well.
Futures::Future<Futures::Unit> AuthHandler::setUserPermission(CanvasOrFolder kind, int userId, const QByteArray& id,
                                                              Permission level, const ActingUser& actor)
{
    const bool canvas = kind == CanvasOrFolder::Canvas;
    // Giving ownership away takes the right to change the owner; the right to edit the settings is
    // enough for the other levels.
    const int action = level == Permission::Owner
                           ? (canvas ? int(DocumentAction::ChangeOwner) : int(FolderAction::ChangeOwner))
                           : (canvas ? int(DocumentAction::EditSettings) : int(FolderAction::EditPermissions));
    return onResource<Futures::Unit>(
        kind, id, action, actor,
        [this, kind, userId, level](const ActingUser& actor, const QString& text,
                                    const std::shared_ptr<PermissionNode>& node) {
            PermissionManager& permissions = *m_services.permissions;
            const std::optional<int> owner = ownerOf(*node);
            if (level != Permission::Owner) {
                // The owner's level can't be lowered by an override. To change it, ownership has
                // to be transferred to someone else first.
                if (owner && *owner == userId)
                    throw PermissionDeniedError(ownerRefusal(kind, level).toStdString());
                // The manager's result decides about the audit entry, so a call for which it
                // returns false leaves no trace in the log. The lambda captures by reference and
                // must therefore be run before this step returns.
                if (permissions.setUserPermissionOverride(userId, node, level))
                    audit([&](AuditLog& log) { log.logSetPermission(actor, kind, text, UserOrGroup::User, userId, level); });
                return Futures::Unit{};
            }
            // Without a previous owner, or when the user already owns the resource, nothing is
            // changed or logged and the call still succeeds.
            if (!owner || *owner == userId)
                return Futures::Unit{};
            // The new owner is checked before the previous one is given Edit, so that a refused
            // transfer changes nothing.
            permissions.checkOwnershipConstraints(userId);
            // With owner 1500 and new owner 1600, 1500 first gets Edit and then 1600 becomes the
            // owner. The log can thus get two entries for one call, in that order. The id in owner
            // was read before these changes, so it still names the previous owner.
            if (permissions.setUserPermissionOverride(*owner, node, Permission::Edit))
                audit([&](AuditLog& log) {
                    log.logSetPermission(actor, kind, text, UserOrGroup::User, *owner, Permission::Edit);
                });
            if (permissions.setOwner(userId, node))
                audit([&](AuditLog& log) {
                    log.logSetPermission(actor, kind, text, UserOrGroup::User, userId, Permission::Owner);
                });
            return Futures::Unit{};
        });
}

// Removes only the override made for this user. It doesn't look at the owner attribute, and a
// transfer of ownership has to go through setUserPermission.
Futures::Future<Futures::Unit> AuthHandler::clearUserPermission(CanvasOrFolder kind, int userId, const QByteArray& id,
                                                                const ActingUser& actor)
{
    const int action = kind == CanvasOrFolder::Canvas ? int(DocumentAction::EditSettings)
                                                      : int(FolderAction::EditPermissions);
    return onResource<Futures::Unit>(kind, id, action, actor,
                                     [this, kind, userId](const ActingUser& actor, const QString& text,
                                                          const std::shared_ptr<PermissionNode>& node) {
                                         if (m_services.permissions->clearUserPermissionOverride(userId, node))
                                             audit([&](AuditLog& log) {
                                                 log.logClearPermission(actor, kind, text, UserOrGroup::User, userId);
                                             });
                                         return Futures::Unit{};
                                     });
}

// A group level above Edit hands out ownership rights, so it needs the right to change the owner.
Futures::Future<Futures::Unit> AuthHandler::setGroupPermission(CanvasOrFolder kind, int groupId, const QByteArray& id,
                                                               Permission level, const ActingUser& actor)
{
    const bool canvas = kind == CanvasOrFolder::Canvas;
    // Compares the numbers of the enum, so the order of the Permission values matters here: a new
    // value placed after Edit would demand the right to change the owner, one placed before it
    // only the right to edit settings.
    const bool ownerLevel = int(level) > int(Permission::Edit);
    const int action = ownerLevel ? (canvas ? int(DocumentAction::ChangeOwner) : int(FolderAction::ChangeOwner))
                                  : (canvas ? int(DocumentAction::EditSettings) : int(FolderAction::EditPermissions));
    return onResource<Futures::Unit>(kind, id, action, actor,
                                     [this, kind, groupId, level](const ActingUser& actor, const QString& text,
                                                                  const std::shared_ptr<PermissionNode>& node) {
                                         // Unlike the path for users, a group is never compared
                                         // with the owner attribute, which holds a single user's
                                         // id.
                                         if (m_services.permissions->setGroupPermissionOverride(groupId, node, level))
                                             audit([&](AuditLog& log) {
                                                 log.logSetPermission(actor, kind, text, UserOrGroup::Group, groupId,
                                                                      level);
                                             });
                                         return Futures::Unit{};
                                     });
}

// Needs only the right to edit permissions, whatever level the group had, since the level isn't
// read before the override is cleared.
Futures::Future<Futures::Unit> AuthHandler::clearGroupPermission(CanvasOrFolder kind, int groupId,
                                                                 const QByteArray& id, const ActingUser& actor)
{
    const int action = kind == CanvasOrFolder::Canvas ? int(DocumentAction::EditSettings)
                                                      : int(FolderAction::EditPermissions);
    return onResource<Futures::Unit>(kind, id, action, actor,
                                     [this, kind, groupId](const ActingUser& actor, const QString& text,
                                                           const std::shared_ptr<PermissionNode>& node) {
                                         if (m_services.permissions->clearGroupPermissionOverride(groupId, node))
                                             audit([&](AuditLog& log) {
                                                 log.logClearPermission(actor, kind, text, UserOrGroup::Group, groupId);
                                             });
                                         return Futures::Unit{};
                                     });
}

Futures::Future<Futures::Unit> AuthHandler::setEditorsCanShare(CanvasOrFolder kind, const QByteArray& id, bool flag,
                                                               const ActingUser& actor)
{
    // Has an action of its own, so the right to edit the settings doesn't by itself decide who may
    // change this flag.
    const int action = kind == CanvasOrFolder::Canvas ? int(DocumentAction::SetEditorsCanShare)
                                                      : int(FolderAction::SetEditorsCanShare);
    return onResource<Futures::Unit>(kind, id, action, actor,
                                     [this, kind, flag](const ActingUser& actor, const QString& text,
                                                        const std::shared_ptr<PermissionNode>& node) {
                                         if (m_services.permissions->setEditorsCanShare(flag, node))
                                             audit([&](AuditLog& log) {
                                                 log.logSetEditorsCanChange(actor, kind, text, flag);
                                             });
                                         return Futures::Unit{};
                                     });
}

// Only reads, so it asks for a viewing right and writes no audit entry. The result is computed by
// the permission manager from the node at the time the step runs.
Futures::Future<ResourcePermissions> AuthHandler::resourcePermissions(CanvasOrFolder kind, const QByteArray& id,
                                                                      const ActingUser& actor)
{
    const int action = kind == CanvasOrFolder::Canvas ? int(DocumentAction::ViewSettings)
                                                      : int(FolderAction::ViewPermissions);
    return onResource<ResourcePermissions>(
        kind, id, action, actor,
        [this](const ActingUser&, const QString&, const std::shared_ptr<PermissionNode>& node) {
            return m_services.permissions->effectivePermissions(*node);
        });
}

// Here the user id comes before the canvas id, and a level of Owner makes this a transfer of
// ownership.
Futures::Future<Futures::Unit> AuthHandler::setCanvasUserPermission(int userId, const QByteArray& canvasId,
                                                                    Permission level, const ActingUser& actor)
{
    return setUserPermission(CanvasOrFolder::Canvas, userId, canvasId, level, actor);
}

Futures::Future<Futures::Unit> AuthHandler::clearCanvasUserPermission(int userId, const QByteArray& canvasId,
                                                                      const ActingUser& actor)
{
    return clearUserPermission(CanvasOrFolder::Canvas, userId, canvasId, actor);
}

// The group id is an int just like a user id, so the compiler won't notice if the two are mixed
// up; the method called decides how the number is read.
Futures::Future<Futures::Unit> AuthHandler::setCanvasGroupPermission(int groupId, const QByteArray& canvasId,
                                                                     Permission level, const ActingUser& actor)
{
    return setGroupPermission(CanvasOrFolder::Canvas, groupId, canvasId, level, actor);
}

Futures::Future<Futures::Unit> AuthHandler::clearCanvasGroupPermission(int groupId, const QByteArray& canvasId,
                                                                       const ActingUser& actor)
{
    return clearGroupPermission(CanvasOrFolder::Canvas, groupId, canvasId, actor);
}

Futures::Future<Futures::Unit> AuthHandler::setCanvasEditorsCanShare(const QByteArray& canvasId, bool flag,
                                                                     const ActingUser& actor)
{
    return setEditorsCanShare(CanvasOrFolder::Canvas, canvasId, flag, actor);
}

// Exists only for canvases, so it calls onResource directly with a fixed kind. The right to edit
// the settings is enough for any level given here, as the action doesn't depend on it.
Futures::Future<Futures::Unit> AuthHandler::setCanvasLinkPermission(const QByteArray& canvasId, Permission level,
                                                                    const ActingUser& actor)
{
    return onResource<Futures::Unit>(CanvasOrFolder::Canvas, canvasId, int(DocumentAction::EditSettings), actor,
                                     [this, level](const ActingUser& actor, const QString& text,
                                                   const std::shared_ptr<PermissionNode>& node) {
                                         if (m_services.permissions->setCanvasLinkPermission(level, node))
                                             audit([&](AuditLog& log) {
                                                 log.logSetCanvasLinkPermission(actor, text, level);
                                             });
                                         return Futures::Unit{};
                                     });
}

// Needs only the right to view the settings, so an actor who can't change the link level may still
// be able to read it.
Futures::Future<Permission> AuthHandler::canvasLinkPermission(const QByteArray& canvasId, const ActingUser& actor)
{
    return onResource<Permission>(
        CanvasOrFolder::Canvas, canvasId, int(DocumentAction::ViewSettings), actor,
        [this](const ActingUser&, const QString&, const std::shared_ptr<PermissionNode>& node) {
            return m_services.permissions->canvasLinkPermission(*node);
        });
}

Futures::Future<ResourcePermissions> AuthHandler::canvasPermissions(const QByteArray& canvasId, const ActingUser& actor)
{
    return resourcePermissions(CanvasOrFolder::Canvas, canvasId, actor);
}

// For a folder, Owner requires FolderAction::ChangeOwner and the other levels
// FolderAction::EditPermissions. Only the named folder's node is handed to the permission manager.
Futures::Future<Futures::Unit> AuthHandler::setFolderUserPermission(int userId, const QByteArray& folderId,
                                                                    Permission level, const ActingUser& actor)
{
    return setUserPermission(CanvasOrFolder::Folder, userId, folderId, level, actor);
}

Futures::Future<Futures::Unit> AuthHandler::clearFolderUserPermission(int userId, const QByteArray& folderId,
                                                                      const ActingUser& actor)
{
    return clearUserPermission(CanvasOrFolder::Folder, userId, folderId, actor);
}

// A level above Edit needs the right to change the folder's owner, just as it does for a canvas.
Futures::Future<Futures::Unit> AuthHandler::setFolderGroupPermission(int groupId, const QByteArray& folderId,
                                                                     Permission level, const ActingUser& actor)
{
    return setGroupPermission(CanvasOrFolder::Folder, groupId, folderId, level, actor);
}

Futures::Future<Futures::Unit> AuthHandler::clearFolderGroupPermission(int groupId, const QByteArray& folderId,
                                                                       const ActingUser& actor)
{
    return clearGroupPermission(CanvasOrFolder::Folder, groupId, folderId, actor);
}

// Checked against FolderAction::SetEditorsCanShare, not against the action of the same name for
// canvases.
Futures::Future<Futures::Unit> AuthHandler::setFolderEditorsCanShare(const QByteArray& folderId, bool flag,
                                                                     const ActingUser& actor)
{
    return setEditorsCanShare(CanvasOrFolder::Folder, folderId, flag, actor);
}

// Requires FolderAction::ViewPermissions, where the canvas version asks for
// DocumentAction::ViewSettings.
Futures::Future<ResourcePermissions> AuthHandler::folderPermissions(const QByteArray& folderId, const ActingUser& actor)
{
    return resourcePermissions(CanvasOrFolder::Folder, folderId, actor);
}

} // namespace Korrin
