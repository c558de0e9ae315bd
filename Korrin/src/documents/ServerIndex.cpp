/*
 * Finds, creates and repairs the folders of the server index, a tree of nodes held by one
 * document. Home, trash and templates folders are found through node names computed from ids, so
 * the displayed folder name can change without breaking a look-up. Canvas entries are found
 * through a cache that is checked against the tree at each use and refilled by a walk, while guid
 * look-ups go through a map attached to the document as an operator. Creation and repair need the
 * host, which is asked for anew in each call and may be gone. The methods that change the tree
 * belong on the main thread.
 */
#include "documents/ServerIndex.h"

#include "documents/PermissionClearOperator.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndexGuidMap.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerIndexTree_p.h"
#include "documents/ServerNode.h"
#include "documents/TreeEventsListener.h"

#include "accounts/PermissionManager.h"
#include "accounts/User.h"
#include "accounts/UserManager.h"
#include "core/Uuid.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "futures/InlineExecutor.h"

#include <QMap>

namespace Korrin {

using namespace ServerIndexTree;

namespace {

// Depth first, children in name order, each child compared before its subtree is searched.
template <typename Match>
std::shared_ptr<ServerNode> findFirst(const std::shared_ptr<ServerNode>& node, const Match& match)
{
    for (const auto& [childName, child] : node->children()) {
        if (match(*child))
            return child;
        if (std::shared_ptr<ServerNode> found = findFirst(child, match))
            return found;
    }
    return nullptr;
}

template <typename Match>
std::shared_ptr<ServerNode> findInTree(const std::shared_ptr<ServerNode>& root, const Match& match)
{
    if (!root)
        return nullptr;
    // findFirst compares only what lies below its node, so the root is tested here.
    if (match(*root))
        return root;
    return findFirst(root, match);
}

bool isFolderOrRoot(const ServerNode& node)
{
    return node.type == kFolderType || node.type == kRootType;
}

// Tells a failed conversion from a real 0: "12" gives 12, while "12a", an empty text or a number
// too large for int gives no value.
std::optional<int> decimal(const QByteArray& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QByteArray trashName(const QByteArray& homeName)
{
    // The home folder "1001" gets the trash folder "trash.1001", the form that isTrashFolder takes
    // apart again.
    return "trash." + homeName;
}

// Works from the leaves up: the content of a folder is dealt with before the folder itself, so a
// folder that has become empty can be removed in the same pass.
void deleteUserContentRecursive(const std::shared_ptr<ServerNode>& node, int userId, ServerIndexHost& server,
                                PermissionManager* permissions)
{
    // A copy, because the calls in the loop take children out of the node.
    const ServerNode::ChildMap children = node->children();
    for (const auto& [childName, child] : children) {
        // Folders are entered whoever owns them, since the user's canvases may lie in someone
        // else's folder.
        if (child->isFolder())
            deleteUserContentRecursive(child, userId, server, permissions);
        else if (child->isCanvasDocument() && child->intAttribute("owner") == userId)
            deleteCanvas(server, child);
    }
    if (node->intAttribute("owner") != userId)
        return;
    // What is left belongs to others or could not be removed, so the folder stays and passes to
    // the system user.
    if (!node->children().empty()) {
        if (permissions)
            permissions->setOwner(kSystemUserId, node);
        return;
    }
    const std::shared_ptr<ServerNode> parent = node->parent();
    // The root has no parent and stays. A node that its parent no longer holds under its name has
    // already been taken out, so there is nothing to remove.
    if (!parent || parent->childNode(node->name) != node)
        return;
    parent->removeChildNode(node->name);
    if (const std::shared_ptr<ServerDocument> document = node->document())
        document->nodeDeleted(node);
}

} // namespace

ServerIndex::ServerIndex(const std::shared_ptr<ServerIndexHost>& server, const std::shared_ptr<ServerDocument>& document)
    : m_server(server), m_document(document), m_guidMap(std::make_shared<ServerIndexGuidMap>())
{
    // As an operator the map is told of changes to the document's nodes. Without a document it
    // stays unattached, and rootFolder gives null.
    if (m_document)
        m_document->addOperator(m_guidMap);
}

ServerIndex::~ServerIndex() = default;

std::shared_ptr<ServerNode> ServerIndex::rootFolder() const
{
    return m_document ? m_document->rootNode() : nullptr;
}

std::shared_ptr<ServerNode> ServerIndex::homeFolder(int userId) const
{
    const std::shared_ptr<ServerNode> root = rootFolder();
    // A home folder is the child of the root whose node name is the user id in decimal, such as
    // "1001".
    return root ? root->childNode(QByteArray::number(userId)) : nullptr;
}

std::shared_ptr<ServerNode> ServerIndex::trashFolder(int userId) const
{
    const std::shared_ptr<ServerNode> home = homeFolder(userId);
    // For user 1001 this is the node "trash.1001" inside the home folder "1001".
    return home ? home->childNode(trashName(QByteArray::number(userId))) : nullptr;
}

std::shared_ptr<ServerNode> ServerIndex::templatesFolder() const
{
    const std::shared_ptr<ServerNode> root = rootFolder();
    return root ? root->childNode("templates.1") : nullptr;
}

namespace {

// Whether the node hangs below root through parents that each still hold it; with canvasWalk, also
// that no node between them is a canvas entry (the canvas look-up never enters one).
bool hangsBelow(const ServerNode& node, const ServerNode* root, bool canvasWalk)
{
    // A node taken out of the tree may still point to its former parent, so each step up also asks
    // the parent whether it holds exactly this child. The root itself, having no parent, does not
    // count as hanging below.
    const ServerNode* child = &node;
    for (std::shared_ptr<ServerNode> p = node.parent(); p; p = p->parent()) {
        if (p->childNode(child->name).get() != child)
            return false;
        // Tested before the canvas check, so the root ends the walk without being looked at as a
        // canvas entry.
        if (p.get() == root)
            return true;
        if (canvasWalk && !canvasIdOf(*p).isEmpty())
            return false;
        child = p.get();
    }
    return false;
}

} // namespace

std::shared_ptr<ServerNode> ServerIndex::cachedCanvas(const QByteArray& canvasId) const
{
    const std::shared_ptr<ServerNode> root = rootFolder();
    const std::shared_ptr<ServerNode> node = m_byCanvas.value(canvasId).lock();
    // A remembered node may have died, changed its canvas or left the tree since it was stored. It
    // counts only if it passes all three tests; otherwise the caller walks the tree.
    if (!node || canvasIdOf(*node) != canvasId || !hangsBelow(*node, root.get(), true))
        return nullptr;
    return node;
}

std::shared_ptr<ServerNode> ServerIndex::findNodeByGuid(const QByteArray& guid) const
{
    // Nodes added while the document loads are not announced to its operators.
    return m_guidMap->find(guid, rootFolder(), m_document && m_document->isLoading());
}

std::shared_ptr<ServerNode> ServerIndex::findNodeByName(const QByteArray& name) const
{
    // Names are unique only among the children of one node, so with several matches the first in
    // depth-first order wins.
    return findInTree(rootFolder(), [&name](const ServerNode& n) { return n.name == name; });
}

std::shared_ptr<ServerNode> ServerIndex::findFolderByGuid(const QByteArray& guid) const
{
    const std::shared_ptr<ServerNode> node = findNodeByGuid(guid);
    return node && isFolderOrRoot(*node) ? node : nullptr;
}

std::shared_ptr<ServerNode> ServerIndex::findFolderByName(const QByteArray& name) const
{
    const std::shared_ptr<ServerNode> node = findNodeByName(name);
    return node && isFolderOrRoot(*node) ? node : nullptr;
}

std::shared_ptr<ServerNode> ServerIndex::findNodeForCanvas(const QByteArray& canvasId) const
{
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!root)
        return nullptr;
    if (std::shared_ptr<ServerNode> cached = cachedCanvas(canvasId))
        return cached;
    // A miss walks the whole tree and remembers every canvas entry it meets, so that looking up each
    // document of a list walks the tree once rather than once per canvas.
    std::shared_ptr<ServerNode> found;
    rememberCanvases(root, canvasId, found);
    // rememberCanvases replaces only missing or expired entries. This insert also overwrites one
    // whose node is alive but no longer valid, which would otherwise force a full walk at each
    // look-up.
    if (found)
        m_byCanvas.insert(canvasId, found);
    return found;
}

void ServerIndex::rememberCanvases(const std::shared_ptr<ServerNode>& node, const QByteArray& canvasId,
                                   std::shared_ptr<ServerNode>& found) const
{
    for (const auto& [childName, child] : node->children()) {
        const QByteArray id = canvasIdOf(*child);
        // Only nodes without a canvas id are entered; whatever lies below a canvas entry is
        // ignored, which is the rule hangsBelow applies to cached nodes.
        if (id.isEmpty()) {
            rememberCanvases(child, canvasId, found);
            continue;
        }
        // The first entry of a canvas in the walk's order is the one a look-up finds.
        if (!found && id == canvasId)
            found = child;
        // A live entry is kept, so of several entries for one canvas the first one met stays, and
        // an expired one is replaced.
        const auto known = m_byCanvas.find(id);
        if (known == m_byCanvas.end())
            m_byCanvas.insert(id, child);
        else if (known->expired())
            *known = child;
    }
}

// Returns the user id in the folder's name, or 0 when it is no trash folder: "trash.1001" gives
// 1001, while "trash.x" and "trash.1.2" give 0.
int ServerIndex::isTrashFolder(const ServerNode* node)
{
    if (!node || node->type != kFolderType)
        return 0;
    const QList<QByteArray> parts = node->name.split('.');
    if (parts.size() != 2 || parts[0] != "trash")
        return 0;
    return decimal(parts[1]).value_or(0);
}

int ServerIndex::isInTrashFolder(const ServerNode* node)
{
    // Starts at the parent, so a trash folder does not count as lying in itself, and stops at the
    // nearest trash folder above.
    for (std::shared_ptr<ServerNode> p = node ? node->parent() : nullptr; p; p = p->parent()) {
        if (const int owner = isTrashFolder(p.get()))
            return owner;
    }
    return 0;
}

bool ServerIndex::isTemplatesFolder(const ServerNode* node)
{
    if (!node || node->type != kFolderType)
        return false;
    const QList<QByteArray> parts = node->name.split('.');
    return parts.size() == 2 && parts[0] == "templates" && decimal(parts[1]) == 1;
}

// The name alone is not enough: a folder named "1001" counts only when its owner attribute is 1001
// too.
bool ServerIndex::isHomeFolder(const ServerNode* node)
{
    if (!node || node->type != kFolderType)
        return false;
    const std::optional<int> id = decimal(node->name);
    const std::optional<int> owner = node->intAttribute("owner");
    return id && owner && *id == *owner;
}

std::shared_ptr<ServerNode> ServerIndex::createHomeFolder(const User& user)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> root = rootFolder();
    // A root also implies that m_document is set, which makeFolder needs below.
    if (!server() || !root)
        return nullptr;
    std::shared_ptr<ServerNode> home = makeFolder(*m_document, QByteArray::number(user.id), user.fullName, user.id);
    root->addChildNode(home, true);
    createTrashFolder(home, user.id);
    return home;
}

void ServerIndex::renameHomeFolder(const User& user)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!server())
        return;
    // Only the displayed name changes. The node name stays the user id, by which homeFolder finds
    // it.
    if (const std::shared_ptr<ServerNode> home = homeFolder(user.id))
        home->setAttributeValue<QString>("folder-name", user.fullName);
}

std::shared_ptr<ServerNode> ServerIndex::createTrashFolder(const std::shared_ptr<ServerNode>& homeFolder, int userId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    if (!host)
        return nullptr;
    // Named after the home folder's node name and not after userId, the same name that
    // fixTrashFolder and addTrashFolderListeners look for.
    std::shared_ptr<ServerNode> trash =
        makeFolder(*m_document, trashName(homeFolder->name), QStringLiteral("Trash"), userId);
    homeFolder->addChildNode(trash, true);
    // Without a permission manager the folder is still created, but gets neither this override nor
    // the listener below.
    if (PermissionManager* permissions = host->permissionManager())
        permissions->setGroupPermissionOverride(kAllUsersGroupId, trash, Permission::None);
    addTrashFolderListener(trash);
    return trash;
}

void ServerIndex::fixTrashFolder(const std::shared_ptr<ServerNode>& homeFolder, int userId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Does nothing when the trash folder exists, so it can be run repeatedly.
    if (homeFolder->childNode(trashName(homeFolder->name)))
        return;
    Ferrow::Trace::warning("Trash folder not found for user #%d, creating it now", userId);
    createTrashFolder(homeFolder, userId);
}

std::shared_ptr<ServerNode> ServerIndex::createTemplatesFolder()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!root) {
        Ferrow::Trace::error("ServerIndex::createTemplatesFolder # Server index not loaded");
        return nullptr;
    }
    // Gives the node name "templates.1", which templatesFolder looks up and isTemplatesFolder
    // recognises.
    std::shared_ptr<ServerNode> templates =
        makeFolder(*m_document, "templates." + QByteArray::number(1), QStringLiteral("Templates"), kSystemUserId);
    root->addChildNode(templates, true);
    // The folder is returned even when the host is gone; it then lacks the Edit override for all
    // users.
    if (const std::shared_ptr<ServerIndexHost> host = server()) {
        if (PermissionManager* permissions = host->permissionManager())
            permissions->setGroupPermissionOverride(kAllUsersGroupId, templates, Permission::Edit);
    }
    return templates;
}

void ServerIndex::migrateTemplates()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    if (!host || host->isInternalServer())
        return;
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!root) {
        Ferrow::Trace::error("ServerIndex::migrateTemplates # Server index not loaded");
        return;
    }
    // An existing "templates.1" means there is nothing left to do, so repeated calls change
    // nothing.
    if (templatesFolder())
        return;
    // Another folder may already be displayed as "Templates" under a different node name. It is
    // renamed, keeping its content, before the new folder takes that displayed name.
    if (const std::shared_ptr<ServerNode> old = findSubfolderByFolderName(root, QStringLiteral("Templates"))) {
        QString newName = QStringLiteral("Templates.old");
        // Counts up until the name is free: with "Templates.old" and "Templates.old (1)" both
        // taken, the loop ends with "Templates.old (2)".
        for (int n = 1; findSubfolderByFolderName(root, newName); ++n)
            newName = QStringLiteral("Templates.old (%1)").arg(n);
        old->setAttributeValue<QString>("folder-name", newName);
        Ferrow::Trace::warning("Renamed /Tempalates to /%s during creation of folder for canvas templates",
                               newName.toUtf8().constData());
    }
    if (!createTemplatesFolder())
        Ferrow::Trace::error("ServerIndex::migrateTemplates # Failed to create /Templates folder");
}

void ServerIndex::addTrashFolderListener(const std::shared_ptr<ServerNode>& trashFolder)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    if (!host || !host->permissionManager())
        return;
    trashFolder->addOperator(std::make_shared<PermissionClearOperator>(host->permissionManager()));
}

// Serves trash folders that are already in the tree; createTrashFolder attaches the operator to
// new ones itself. No test is made here for an operator already present, so the order and number
// of calls matter.
void ServerIndex::addTrashFolderListeners()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!root)
        return;
    for (const auto& [childName, child] : root->children()) {
        if (!isHomeFolder(child.get()))
            continue;
        if (const std::shared_ptr<ServerNode> trash = child->childNode(trashName(child->name)))
            addTrashFolderListener(trash);
    }
}

void ServerIndex::fixHomeFolders()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    if (!host || host->isInternalServer() || !host->userManager())
        return;
    // The user list arrives later, when this index may have been destroyed. The callback must lock
    // the token before it touches any member.
    std::weak_ptr<void> alive = m_lifetimeToken.weak();
    host->userManager()->listUsers().via(host->mainThreadExecutor()).thenValue([this, alive](QList<User> users) {
        const std::shared_ptr<void> keep = alive.lock();
        if (!keep || !rootFolder())
            return;
        // Only the guest and ids from 1000 up are looked after; for example, 1000 is handled,
        // while 999 is left alone unless it is the guest's id.
        const auto repaired = [](int id) { return id == kGuestUserId || id > 999; };
        QMap<int, User> byId;
        for (const User& user : users) {
            if (repaired(user.id))
                byId.insert(user.id, user);
        }
        const ServerNode::ChildMap children = rootFolder()->children();
        for (const auto& [childName, child] : children) {
            const std::optional<int> id = decimal(childName);
            if (!id || !repaired(*id))
                continue;
            // Users whose folder is found are struck off, so byId ends up holding just those
            // without one. With users 1000 and 1001 and only the folder "1000", user 1001 is left
            // for the loop below.
            if (byId.contains(*id)) {
                byId.remove(*id);
                fixTrashFolder(child, *id);
            } else {
                // A folder without a matching user is only logged; nothing is deleted.
                Ferrow::Trace::warning("Unknown user home folder (#%d)", *id);
            }
        }
        for (const User& user : byId) {
            Ferrow::Trace::warning("Home folder not found for user \"%s\" (#%d), creating it now",
                                   user.fullName.toUtf8().constData(), user.id);
            createHomeFolder(user);
        }
    });
}

void ServerIndex::deleteUserContent(int userId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerIndexHost> host = server();
    const std::shared_ptr<ServerNode> root = rootFolder();
    if (!host || !root)
        return;
    // Starting at the root covers the whole tree, since the user may own entries outside the home
    // folder.
    deleteUserContentRecursive(root, userId, *host, host->permissionManager());
}

Futures::Future<Futures::Unit> ServerIndex::whenReady()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The inline executor runs continuations directly instead of queueing them for another thread.
    return m_readyPromise.getFuture().via(&Futures::InlineExecutor::instance());
}

Futures::Try<std::shared_ptr<ServerNode>> ServerIndex::createCanvasDocument(const std::shared_ptr<ServerDocument>& canvas,
                                                                           const ActingUser& actingUser,
                                                                           const QByteArray& folderGuid,
                                                                           CreateFlags flags)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Supplies this index's document and host to the shared implementation; the returned Try
    // carries either the new node or the error, so callers must check it before using the node.
    return createCanvasDocumentImpl(canvas, actingUser, folderGuid, flags, m_document, server());
}

} // namespace Korrin
