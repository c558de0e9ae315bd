#include "documents/ServerIndexTree_p.h"

#include "core/DocumentState.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "accounts/ServerDocumentPassword.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerNode.h"

#include "accounts/ActingUser.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"
#include "core/Uuid.h"
#include "ferrow/Trace.h"
#include "documents/DocumentStorage.h"

#include <QSet>
#include <QStringList>

#include <stdexcept>

namespace Korrin::ServerIndexTree {

namespace {

std::shared_ptr<ServerDocument> registeredCanvas(ServerIndexHost& server, const ServerNode& entry)
{
    const QByteArray canvasId = canvasIdOf(entry);
    const std::shared_ptr<ServerDocuments> documents = server.serverDocuments();
    if (canvasId.isEmpty() || !documents)
        return nullptr;
    return documents->findDocumentById(canvasId);
}

// The folder a canvas is filed in: the root for an empty GUID, else the first node with the GUID.
std::shared_ptr<ServerNode> findTargetFolder(const std::shared_ptr<ServerNode>& root, const QByteArray& guid)
{
    if (!root || guid.isEmpty() || root->guid == guid)
        return root;
    std::vector<std::shared_ptr<ServerNode>> pending{root};
    // An explicit stack keeps deep trees off the call stack; children go on in reverse name order
    // so that they come off in name order.
    while (!pending.empty()) {
        const std::shared_ptr<ServerNode> node = std::move(pending.back());
        pending.pop_back();
        if (node != root && node->guid == guid)
            return node;
        for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
            pending.push_back(it->second);
    }
    return nullptr;
}

ActingUser actingUserOf(const User& user)
{
    ActingUser acting;
    acting.user = user;
    return acting;
}

} // namespace

QByteArray canvasIdOf(const ServerNode& node)
{
    const std::optional<QString> id = node.stringAttribute("canvas-id");
    return id ? id->toUtf8() : QByteArray();
}

std::shared_ptr<ServerNode> makeFolder(ServerDocument& document, const QByteArray& name, const QString& folderName,
                                       int owner)
{
    auto folder = std::make_shared<ServerNode>(&document);
    folder->guid = generateUuid();
    folder->type = kFolderType;
    folder->name = name.isEmpty() ? folder->guid : name;
    folder->setAttributeValue<QString>("folder-name", folderName);
    folder->setAttributeValue<int>("owner", owner);
    return folder;
}

std::shared_ptr<ServerNode> findSubfolderByFolderName(const std::shared_ptr<ServerNode>& folder, const QString& name)
{
    for (const auto& [childName, child] : folder->children()) {
        if (child->stringAttribute("folder-name") == name)
            return child;
    }
    return nullptr;
}

std::shared_ptr<ServerNode> findCanvasDocumentNodeRecursive(const std::shared_ptr<ServerNode>& node,
                                                           const QByteArray& canvasId)
{
    for (const auto& [childName, child] : node->children()) {
        const QByteArray id = canvasIdOf(*child);
        if (!id.isEmpty()) {
            if (id == canvasId)
                return child;
            continue;
        }
        if (std::shared_ptr<ServerNode> found = findCanvasDocumentNodeRecursive(child, canvasId))
            return found;
    }
    return nullptr;
}

void deleteCanvas(ServerIndexHost& server, const std::shared_ptr<ServerNode>& entry)
{
    if (const std::shared_ptr<ServerDocument> canvas = registeredCanvas(server, *entry))
        server.serverDocuments()->deleteDocument(canvas);
    const std::shared_ptr<ServerNode> parent = entry->parent();
    if (!parent)
        return;
    parent->removeChildNode(entry->name);
    if (const std::shared_ptr<ServerDocument> document = entry->document())
        document->nodeDeleted(entry);
}

void fixArchivedState(const std::shared_ptr<ServerNode>& node, ServerIndexHost& server, bool inTrash)
{
    if (!inTrash && ServerIndex::isTrashFolder(node.get()))
        inTrash = true;
    for (const auto& [childName, child] : node->children()) {
        if (child->isFolder()) {
            fixArchivedState(child, server, inTrash);
            continue;
        }
        const std::shared_ptr<ServerDocument> canvas = registeredCanvas(server, *child);
        if (!canvas)
            continue;
        const bool archived = canvas->documentState() == Archived;
        if (inTrash && !archived)
            canvas->changeDocumentState(Archived, NoStateChangeFlags);
        else if (!inTrash && archived)
            canvas->changeDocumentState(ActiveAutosave, NoStateChangeFlags);
    }
}

int countValidCanvases(const std::shared_ptr<ServerNode>& node, ServerIndexHost& server, CanvasMap& canvases)
{
    int count = 0;
    for (const auto& [childName, child] : node->children()) {
        if (child->isFolder()) {
            const bool lostAndFound =
                node->isRootNode() && child->stringAttribute("folder-name") == QStringLiteral("Lost & Found");
            if (!lostAndFound)
                count += countValidCanvases(child, server, canvases);
            continue;
        }
        const std::shared_ptr<ServerDocument> canvas = registeredCanvas(server, *child);
        if (canvas && canvas->documentState() != Archived) {
            canvases[canvas].push_back(child);
            ++count;
        }
    }
    return count;
}

void copyPermissions(const std::shared_ptr<ServerNode>& target, const std::shared_ptr<ServerNode>& source,
                     PermissionManager& permissions)
{
    const AccessControlList overrides = permissions.permissionOverrides(source->guid);
    ResourcePermissions copy;
    copy.userPermissions = overrides.userPermissions;
    copy.groupPermissions = overrides.groupPermissions;
    copy.editorsCanShare = permissions.editorsCanShare(*source);
    permissions.setPermissionOverrides(actingUserOf(UserManager::systemUser()), copy, target);
}

Futures::Try<std::shared_ptr<ServerNode>> createCanvasDocumentImpl(const std::shared_ptr<ServerDocument>& canvas,
                                                                  const ActingUser& actingUser,
                                                                  const QByteArray& folderGuid,
                                                                  ServerIndex::CreateFlags flags,
                                                                  const std::shared_ptr<ServerDocument>& index,
                                                                  const std::shared_ptr<ServerIndexHost>& server)
{
    using Result = Futures::Try<std::shared_ptr<ServerNode>>;
    const std::shared_ptr<ServerNode> folder = findTargetFolder(index ? index->rootNode() : nullptr, folderGuid);
    if (!folder || (folder->type != kFolderType && folder->type != kRootType))
        return Result(std::invalid_argument("Failed to find folder " + folderGuid.toStdString()));
    if (!server)
        return Result(std::runtime_error("Server is shutting down"));

    PermissionManager* permissions = server->permissionManager();
    if (!flags.testFlag(ServerIndex::CreateFlag::SkipPermissionCheck) && permissions &&
        !permissions->isAllowed(actingUser, FolderAction::CreateCanvas, *folder)) {
        Ferrow::Trace::warning("ServerIndex::createCanvasDocument # User %d (%s) doesn't have permission to %s in "
                               "folder %s (%s)",
                               actingUser.user.id, actingUser.user.fullName.toUtf8().constData(), "create canvas",
                               folder->guid.constData(), folder->name.constData());
        return Result(PermissionDeniedError("Permission denied"));
    }

    if (!flags.testFlag(ServerIndex::CreateFlag::AllowDuplicateName)) {
        QSet<QString> names;
        for (const auto& [childName, child] : folder->children()) {
            if (const std::shared_ptr<ServerDocument> other = registeredCanvas(*server, *child))
                names.insert(other->name().toLower());
        }
        const QString lower = canvas->name().toLower();
        if (names.contains(lower)) {
            if (!flags.testFlag(ServerIndex::CreateFlag::RenameOnDuplicateName))
                return Result(std::invalid_argument("The folder already contains a canvas with the same name"));
            int n = 2;
            while (names.contains(lower + QLatin1Char(' ') + QString::number(n)))
                ++n;
            canvas->setName(canvas->name() + QLatin1Char(' ') + QString::number(n));
            if (const std::shared_ptr<DocumentStorage> storage = canvas->documentStorage())
                storage->saveDocumentName(canvas);
        }
    }

    auto entry = std::make_shared<ServerNode>(index.get());
    entry->type = kCanvasType;
    entry->guid = generateUuid();
    entry->name = entry->guid;
    // The id as text ends at the first zero byte, as a C string would.
    const int zero = canvas->id().indexOf('\0');
    const QByteArray id = zero < 0 ? canvas->id() : canvas->id().left(zero);
    entry->addChildAttribute(ServerAttributeSimple::createT<QString>(index.get(), "canvas-id", QString::fromUtf8(id)),
                             false);
    if (actingUser.user.id != 0)
        entry->addChildAttribute(ServerAttributeSimple::createT<int>(index.get(), "owner", actingUser.user.id), false);
    folder->addChildNode(entry, true);
    return Result(entry);
}

std::shared_ptr<ServerNode> moveToLostAndFound(const std::shared_ptr<ServerDocument>& canvas,
                                               const std::shared_ptr<ServerNode>& entry,
                                               const std::shared_ptr<ServerDocument>& index,
                                               const std::shared_ptr<ServerIndexHost>& server)
{
    QStringList path;
    if (entry) {
        for (std::shared_ptr<ServerNode> node = entry->parent(); node; node = node->parent()) {
            const std::optional<QString> folderName = node->stringAttribute("folder-name");
            if (!folderName)
                break;
            if (node->name != QByteArray::number(kGuestUserId))
                path.prepend(*folderName);
        }
    }
    path.prepend(QStringLiteral("Lost & Found"));
    // The migrations and the merge hold the server while they run; without it nothing is filed.
    if (!server || !index || !index->rootNode())
        return nullptr;
    const bool internal = server->isInternalServer();
    const User owner = internal ? UserManager::internalServerUser() : UserManager::systemUser();
    PermissionManager* permissions = server->permissionManager();
    const auto lockOut = [&](const std::shared_ptr<ServerNode>& node) {
        if (!internal && permissions)
            permissions->setGroupPermissionOverride(kAllUsersGroupId, node, Permission::None);
    };

    std::shared_ptr<ServerNode> folder = index->rootNode();
    for (const QString& name : path) {
        std::shared_ptr<ServerNode> next = findSubfolderByFolderName(folder, name);
        if (!next) {
            next = makeFolder(*index, {}, name, owner.id);
            folder->addChildNode(next, true);
            lockOut(next);
        }
        folder = next;
    }

    std::shared_ptr<ServerNode> result;
    if (entry) {
        entry->changeParentNode(folder);
        if (permissions)
            permissions->setOwner(owner.id, entry);
        lockOut(entry);
        result = entry;
    } else {
        const ServerIndex::CreateFlags flags =
            ServerIndex::CreateFlags(ServerIndex::CreateFlag::SkipPermissionCheck) | ServerIndex::CreateFlag::AllowDuplicateName;
        Futures::Try<std::shared_ptr<ServerNode>> created =
            createCanvasDocumentImpl(canvas, actingUserOf(owner), folder->guid, flags, index, server);
        if (created.hasValue()) {
            result = created.value();
            lockOut(result);
        } else {
            Ferrow::Trace::warning("Failed to move canvas %s [%s] to Lost & Found: %s",
                                   canvas->name().toUtf8().constData(), canvas->id().constData(),
                                   created.exception().what().c_str());
        }
    }

    if (!server->passwordProtectedCanvasesAllowed()) {
        canvas->passwords().setPassword(ServerDocumentPassword(), MainPassword);
        canvas->passwords().setPassword(ServerDocumentPassword(), AccessPassword);
        if (const std::shared_ptr<DocumentStorage> storage = canvas->documentStorage()) {
            storage->saveDocumentPassword(canvas, MainPassword);
            storage->saveDocumentPassword(canvas, AccessPassword);
        }
    }
    return result;
}

} // namespace Korrin::ServerIndexTree
