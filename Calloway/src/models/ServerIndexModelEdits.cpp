// Folder creation, changes (rename, move, copy, duplicate) and deletion of ServerIndexModel.
#include "Calloway/models/ServerIndexModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "ferrow/ThreadAffinity.h"
#include "folders/ServerIndexRootFolder.h"
#include "futures/Collect.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include <stdexcept>
#include <vector>

namespace Calloway {

namespace {

using Brevia::Folder;

// The folder ids among the folder's entries.
std::set<QString> folderEntryIds(const std::shared_ptr<Folder>& folder)
{
    // Ids are gathered rather than titles because answerChangedFolder has to tell a new copy from
    // a folder that was already there, possibly under the same title.
    std::set<QString> ids;
    for (const auto& entry : folder->cachedEntries()) {
        if (entry.type == Folder::Entry::FolderEntry)
            ids.insert(entry.id);
    }
    return ids;
}

} // namespace

// Finds the parent, checks the name, then creates the folder and answers from the continuation. A
// given folder_id must be found in the tree; an unknown one is an error and does not fall back to
// the home folder, which is used only when folder_id is missing or empty.
void ServerIndexModel::createElement(const Request& request, std::type_index type, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    const int requestId = request.requestId;
    const QString parentId = parseString(parameters, QStringLiteral("folder_id"), QString());
    std::shared_ptr<Folder> parent;
    if (!parentId.isEmpty()) {
        parent = m_root->findSubfolder(parentId);
        if (!parent) {
            m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                      QStringLiteral("Folder %1 was not found in the tree").arg(parentId));
            return;
        }
    } else {
        const auto connection = m_owner ? m_owner->connection() : nullptr;
        // Zero means that no user is known, either because there is no connection or because it
        // reports none. The home folder lookup is then skipped and the error below names user 0.
        const uint32_t userId = connection ? connection->userId() : 0;
        if (userId != 0)
            parent = m_root->homeFolder(userId);
        if (!parent) {
            m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                      QStringLiteral("Can't find home folder for user %1").arg(userId));
            return;
        }
    }
    const QString name = parseString(parameters, QStringLiteral("name"), QString());
    // An empty name skips this check and is passed to createSubfolder as it is. The check precedes
    // the creation, so a conflict leaves the tree untouched.
    if (!name.isEmpty() && !Brevia::ServerIndexFolder::isUniqueName(parent, Folder::Entry::FolderEntry, name)) {
        m_backEnd.sendErrorStatus(
            requestId, GCI_CONFLICT,
            QStringLiteral("Name %1 is not unique inside the folder %2").arg(name, parent->folderName()));
        return;
    }
    parent->createSubfolder(name).thenTry([use = Use(*this), requestId](Futures::Try<std::shared_ptr<Folder>>&& made) {
        if (!made.hasValue()) {
            use->sendFailure(requestId, made.exception());
            return;
        }
        // toJson reads the index's own folder, which is reached through node(). If the created
        // folder has none, the request ends with an error although createSubfolder itself
        // succeeded.
        const auto* folder = dynamic_cast<const Brevia::ServerIndexFolder*>(made.value().get());
        if (!folder || !folder->node()) {
            use->sendFailure(requestId,
                            Futures::exception_wrapper(std::runtime_error("The new folder is not in the folder tree")));
            return;
        }
        use->m_backEnd.sendJson(requestId, toJson(*folder->node()));
    });
}

// Checks the parameters first, then the folder, its parent and the target, then name conflicts,
// and only then lets applyChange alter the tree. Each refusal sends one status and leaves, so the
// order of the checks decides which error a request with several problems gets.
void ServerIndexModel::setElement(const Request& request, std::type_index type, const QString& id,
                                  const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    const int requestId = request.requestId;
    // Returns void, which lets a check send its status and leave in a single return statement.
    auto refuse = [this, requestId](FxErrorCodeEnum code, const QString& message) {
        m_backEnd.sendErrorStatus(requestId, code, message);
    };
    FolderTreeAction action = parseAction(parameters);
    // Reads take None as a plain folder request, but a change has no default action and is
    // refused.
    if (action == FolderTreeAction::None)
        return refuse(GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Patching folder through unknown endpoint"));
    if (action == FolderTreeAction::Permissions)
        return setPermissions(request, id, parameters);

    // Presence and emptiness are kept apart: a missing name is accepted, a name that is present
    // but empty is a bad request. folder_id is treated the same way below.
    const bool hasName = parameters.contains(QStringLiteral("name"));
    const QString name = hasName ? parameters.value(QStringLiteral("name")).toString() : QString();
    if (hasName && name.isEmpty())
        return refuse(GCI_BAD_REQUEST, QStringLiteral("name can not be empty"));
    const bool hasTarget = parameters.contains(QStringLiteral("folder_id"));
    const QString targetId = hasTarget ? parameters.value(QStringLiteral("folder_id")).toString() : QString();
    if (hasTarget && targetId.isEmpty())
        return refuse(GCI_BAD_REQUEST, QStringLiteral("folder_id can not be empty"));
    Folder::ConflictResolutionStrategy strategy = parseStrategy(parameters);
    if ((action == FolderTreeAction::Move || action == FolderTreeAction::Copy) && !hasTarget)
        return refuse(GCI_BAD_REQUEST, QStringLiteral("folder_id is mandatory for copy and move operations"));
    // The root's folderName serves as its id here. The test comes before the lookup because the
    // steps below need a parent and an entry within it.
    if (id == m_root->folderName())
        return refuse(GCI_BAD_REQUEST, QStringLiteral("Modifying the root folder is prohibited"));
    const auto folder = m_root->findSubfolder(id);
    if (!folder)
        return refuse(GCI_NOT_FOUND, QStringLiteral("Folder %1 was not found in the tree").arg(id));
    const auto parent = folder->parentFolder();
    if (!parent)
        return refuse(GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Can't find parent of the folder %1").arg(id));
    const auto entry = parent->entry(id);
    if (!entry)
        return refuse(GCI_INTERNAL_SERVER_ERROR,
                      QStringLiteral("Can't find entry corresponding to the folder %1").arg(id));

    // The title is what answerChangedFolder falls back on to find the result, so a rename must
    // carry the new name. Renaming "Plans" to "Archive" gives "Archive"; without a name it stays
    // "Plans". A rename keeps the parent as target and ignores any folder_id.
    QString title = entry->title;
    std::shared_ptr<Folder> target = parent;
    if (action == FolderTreeAction::Rename) {
        if (hasName)
            title = name;
    } else {
        target = m_root->findSubfolder(targetId);
        if (!target)
            return refuse(GCI_NOT_FOUND, QStringLiteral("Target folder %1 was not found in the tree").arg(targetId));
    }
    // The ids are compared as well as the pointers, so two objects standing for the same folder
    // still count as one. For a folder in P, a copy to P becomes a duplicate and a move to P is
    // refused.
    const bool intoParent = target == parent || target->folderName() == parent->folderName();
    if (action == FolderTreeAction::Copy && intoParent) {
        action = FolderTreeAction::Duplicate;
        // Replaces whatever strategy the request asked for, since the original already sits in
        // this folder under the same title and both must remain.
        strategy = Folder::KeepBoth;
    }
    if (action == FolderTreeAction::Move && intoParent)
        return refuse(GCI_BAD_REQUEST, QStringLiteral("Moving inside the same folder is not allowed, use rename instead"));
    // Uniqueness is asked for only if compareNames returns false for the new name and the current
    // title.
    if (action == FolderTreeAction::Rename && hasName && !Folder::compareNames(name, entry->title) &&
        !Brevia::ServerIndexFolder::isUniqueName(parent, entry->type, name))
        return refuse(GCI_CONFLICT,
                      QStringLiteral("Name %1 is not unique inside folder %2").arg(name, parent->folderName()));

    const bool counted = action == FolderTreeAction::Move || action == FolderTreeAction::Copy ||
                         action == FolderTreeAction::Children;
    // Renames and duplicates skip the conflict count, and so does any change whose target is the
    // trash or lies inside it. For these, a cancel strategy is not checked here but is still
    // handed on to applyChange.
    if (!counted || target->isTrashOrInsideTrash()) {
        applyChange(requestId, action, parent, target, *entry, title, strategy, hasName ? name : QString());
        return;
    }
    // The count comes from the tree held in memory, before anything changes.
    Brevia::ServerIndexFolder::detectMoveOrCopyConflicts(parent, target, {*entry})
        .thenTry([use = Use(*this), requestId, action, parent, target, entry = *entry, title, strategy,
                  targetId](Futures::Try<uint64_t>&& conflicts) {
            // A count that fails ends the request before anything has been changed.
            if (!conflicts.hasValue()) {
                use->sendFailure(requestId, conflicts.exception());
                return;
            }
            // Only the cancel strategy looks at the number. Cancel with 2 conflicts is refused;
            // cancel with 0, or another strategy with 2, goes on to the change.
            if (strategy == Folder::Cancel && conflicts.value() > 0) {
                use->m_backEnd.sendErrorStatus(
                    requestId, GCI_CONFLICT,
                    QStringLiteral("Merging folder %1 with folder %2 would cause conflicts, and the strategy is cancel")
                        .arg(entry.id, targetId));
                return;
            }
            // The new name is left empty because only a rename reads it, and a rename does not
            // take this path.
            use->applyChange(requestId, action, parent, target, entry, title, strategy, QString());
        });
}

// Common end of the direct path and of the path through the conflict count: starts one change and,
// once it is done, has answerChangedFolder find the folder to send.
void ServerIndexModel::applyChange(int requestId, FolderTreeAction action, const std::shared_ptr<Folder>& parent,
                                   const std::shared_ptr<Folder>& target, const Folder::Entry& entry,
                                   const QString& title, Folder::ConflictResolutionStrategy strategy,
                                   const QString& newName)
{
    if (action == FolderTreeAction::Children) {
        m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                  QStringLiteral("Unknown or unsupported action for patch operation"));
        return;
    }
    const bool copies = action == FolderTreeAction::Copy || action == FolderTreeAction::Duplicate;
    // A copy is answered with the folder it created, which is the one the target did not hold before.
    std::set<QString> before = copies ? folderEntryIds(target) : std::set<QString>();
    // An empty ownId tells answerChangedFolder to look for a new entry. Copying a into a target
    // holding b and c gives before = {b, c} and no ownId; moving a gives ownId = a and an empty
    // before.
    const QString ownId = copies ? QString() : entry.id;
    Futures::Future<Futures::Unit> change;
    switch (action) {
    case FolderTreeAction::Rename:
        // A rename without a new name changes nothing and completes at once, so the request is
        // answered with the folder as it stands.
        change = newName.isEmpty() ? Futures::makeFuture() : parent->changeTitle(entry.id, newName, {});
        break;
    case FolderTreeAction::Move:
        change = parent->moveTo(target, {entry}, {}, strategy);
        break;
    // Reached by Copy and Duplicate: Children has returned above, and setElement deals with None
    // and Permissions itself. For a duplicate, target is the parent.
    default:
        change = parent->copyTo(target, {entry}, {}, strategy);
        break;
    }
    // The shared pointer to target is captured so that the folder is still there when the change
    // completes and its entries are searched.
    std::move(change).thenTry([use = Use(*this), requestId, target, title, before = std::move(before),
                               ownId](Futures::Try<Futures::Unit>&& done) {
        if (!done.hasValue()) {
            use->sendFailure(requestId, done.exception());
            return;
        }
        use->answerChangedFolder(requestId, target, title, before, ownId);
    });
}

void ServerIndexModel::answerChangedFolder(int requestId, const std::shared_ptr<Folder>& target, const QString& title,
                                           const std::set<QString>& before, const QString& ownId)
{
    // A renamed or moved folder keeps its id; a copy is the folder entry the target did not hold before.
    std::shared_ptr<Folder> answer;
    for (const auto& entry : target->cachedEntries()) {
        if (entry.type != Folder::Entry::FolderEntry)
            continue;
        // With before = {b, c} and entries b, c, d, the copy is d. The first match ends the
        // search.
        if (ownId.isEmpty() ? before.count(entry.id) == 0 : entry.id == ownId) {
            answer = m_root->findSubfolder(entry.id);
            break;
        }
    }
    // Falls back to the title when no entry matched or the matching id could not be found from the
    // root.
    if (!answer)
        answer = Folder::subfolderByTitle(target, title);
    const auto* folder = dynamic_cast<const Brevia::ServerIndexFolder*>(answer.get());
    if (!folder || !folder->node()) {
        m_backEnd.sendErrorStatus(
            requestId, GCI_NOT_FOUND,
            QStringLiteral("Subfolder %1 was not found inside folder %2").arg(title, target->folderName()));
        return;
    }
    m_backEnd.sendJson(requestId, toJson(*folder->node()));
}

// Works in two ways: with the "children" action it empties the folder and keeps it, otherwise it
// removes the folder itself. Both delete permanently rather than moving to the trash.
void ServerIndexModel::deleteElement(const Request& request, std::type_index type, const QString& id,
                                     const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    const int requestId = request.requestId;
    const FolderTreeAction action = parseAction(parameters);
    // The root may not be deleted, but a request to delete its children passes this check.
    if (id == m_root->folderName() && action != FolderTreeAction::Children) {
        m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Deleting the root folder is prohibited"));
        return;
    }
    const auto folder = m_root->findSubfolder(id);
    if (!folder) {
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Folder %1 not found").arg(id));
        return;
    }
    if (action == FolderTreeAction::Children) {
        std::vector<Futures::Future<Futures::Unit>> deletions;
        // Takes every entry, not only the folders, and starts all the deletions without waiting
        // for one before the next.
        for (const auto& entry : folder->cachedEntries())
            deletions.push_back(folder->eraseEntryRecursively(entry.id, Folder::DeletePermanently, {}));
        // An empty folder must be answered here: the loop below would find no success among zero
        // outcomes and report GCI_FORBIDDEN.
        if (deletions.empty()) {
            m_backEnd.sendOkStatus(requestId);
            return;
        }
        // collectAll waits for every deletion and keeps each outcome, so one failure does not hide
        // the others. The continuation is put on the main thread, where this model has to be used.
        Futures::collectAll(std::move(deletions))
            .via(m_backEnd.mainThreadExecutor())
            .thenValue([use = Use(*this), requestId](std::vector<Futures::Try<Futures::Unit>> outcomes) {
                // One success is enough for an OK: failed, done, failed is answered with OK, and
                // some children may then remain. Only when all fail is GCI_FORBIDDEN sent, without
                // the separate errors.
                for (const auto& outcome : outcomes) {
                    if (outcome.hasValue()) {
                        use->m_backEnd.sendOkStatus(requestId);
                        return;
                    }
                }
                use->m_backEnd.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("Failed to delete any child"));
            });
        return;
    }
    // The folder is erased as an entry of its parent, so without a parent there is nothing to
    // call.
    const auto parent = folder->parentFolder();
    if (!parent) {
        m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                  QStringLiteral("Can't find parent of the folder %1").arg(id));
        return;
    }
    parent->eraseEntryRecursively(id, Folder::DeletePermanently, {})
        .thenTry([use = Use(*this), requestId](Futures::Try<Futures::Unit>&& done) {
            // Unlike the deletion of children, a single deletion passes its own error on to the
            // caller.
            if (done.hasValue())
                use->m_backEnd.sendOkStatus(requestId);
            else
                use->sendFailure(requestId, done.exception());
        });
}

} // namespace Calloway
