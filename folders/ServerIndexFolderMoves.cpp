// Moves of entries between folders: the name conflicts a move or copy would cause, the merge of equally
// named folders, the move on one connection and the hand-over of the entries across connections.
#include "folders/ServerIndexFolder.h"

#include "folders/CopyState.h"
#include "folders/GoneFolderError.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/NodeTransaction.h"
#include "core/DocumentState.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "futures/Collect.h"
#include "varnet/CollectErrors.h"

#include <stdexcept>
#include <typeinfo>

#include <QHash>
#include <QSet>

#include <vector>

namespace Brevia {

namespace {

// Names are compared by this key, so outer spaces and letter case do not tell two names apart: "
// Plan" and "plan " both give "plan". Both sides of a comparison have to go through it; a raw
// title looked up in a set of keys would miss.
QString nameKey(const QString& name)
{
    return name.trimmed().toLower();
}

// Counts the canvases in the target that share a name with a moved canvas, level by level. Two
// folders of one name add nothing themselves; their contents are compared by a recursive call
// instead. The entries must lie directly in source, because moved subfolders are looked up there
// by id. Since the names are held in a set, moving "Plan" and "plan" onto one "PLAN" counts 1, not
// 2.
Futures::Future<uint64_t> countConflicts(const std::shared_ptr<Folder>& source, const std::shared_ptr<Folder>& target,
                                         const QList<Folder::Entry>& entries)
{
    // Moved canvas names, and the first moved folder of each name: one look-up per target entry.
    QSet<QString> canvasNames;
    QHash<QString, QString> folderIds;
    for (const Folder::Entry& entry : entries) {
        if (entry.type == Folder::Entry::CanvasEntry)
            canvasNames.insert(nameKey(entry.title));
        else if (entry.type == Folder::Entry::FolderEntry && !folderIds.contains(nameKey(entry.title)))
            folderIds.insert(nameKey(entry.title), entry.id);
    }
    // The listing arrives later, so the lambda holds both folders by shared pointer and the name
    // tables by value. Nothing in it may refer to the caller's entries, which can be gone by then.
    return target->asyncEntries().thenValue([source, target, canvasNames,
                                             folderIds](QList<Folder::Entry> targetEntries) -> Futures::Future<uint64_t> {
        uint64_t count = 0;
        std::vector<Futures::Future<uint64_t>> pending;
        for (const Folder::Entry& existing : targetEntries) {
            if (existing.type == Folder::Entry::CanvasEntry) {
                if (canvasNames.contains(nameKey(existing.title)))
                    ++count;
                // A canvas is done here whether or not it matched: a canvas and a folder of the
                // same name are no conflict.
                continue;
            }
            if (existing.type != Folder::Entry::FolderEntry)
                continue;
            const auto moved = folderIds.constFind(nameKey(existing.title));
            if (moved == folderIds.constEnd())
                continue;
            // The pair is matched by name, but each side is opened with its own id: the moved
            // folder's id in source, the existing folder's id in target.
            const std::shared_ptr<Folder> sourceSub = source->subfolder(*moved, false);
            const std::shared_ptr<Folder> targetSub = target->subfolder(existing.id, false);
            // A subfolder that can't be opened on either side is logged and left out of the count,
            // so the result can be lower than the number of conflicts the move then meets.
            if (!sourceSub || !targetSub) {
                Ferrow::Trace::error("Error while comparing folder hierarchy");
                continue;
            }
            // The listing of the moved subfolder becomes the entries of the next level, with the
            // two subfolders as the new source and target. The recursion ends where no folder
            // names match.
            pending.push_back(sourceSub->asyncEntries().thenValue(
                [sourceSub, targetSub](QList<Folder::Entry> inner) { return countConflicts(sourceSub, targetSub, inner); }));
        }
        if (pending.empty())
            return Futures::makeFuture(count);
        return Futures::collectAll(std::move(pending))
            .thenValue([count](std::vector<Futures::Try<uint64_t>> results) -> uint64_t {
                // Starts from the matches of this level and adds those of the subfolders: a count
                // of 1 here with 2 and 0 from two subfolders gives 3.
                uint64_t total = count;
                for (Futures::Try<uint64_t>& result : results)
                    total += result.value();
                return total;
            });
    });
}

} // namespace

Futures::Future<uint64_t> ServerIndexFolder::detectMoveOrCopyConflicts(const std::shared_ptr<Folder>& source,
                                                                       const std::shared_ptr<Folder>& target,
                                                                       QList<Entry> entries)
{
    return countConflicts(source, target, entries);
}

namespace {

// Reports a failed check through the returned future instead of throwing, so that callers of
// moveTo meet its refusals in the same place as later failures. As a template it passes the error
// on with its own type rather than cut down to a base class. The flag decides whether the text
// also goes to the trace.
template <typename E>
Futures::Future<Futures::Unit> refuse(const E& error, bool logged)
{
    if (logged)
        Ferrow::Trace::error("%s", error.what());
    return Futures::makeFuture<Futures::Unit>(error);
}

} // namespace

// Sends the contents of each folder that has a namesake in the target through copyTo or moveTo,
// and returns the entries the caller still has to transfer whole. Moving folders A and B and
// canvas C into a target that has a folder A merges the two A folders and returns B and C. Deeper
// levels are merged the same way, because moveTo calls this method again for the contents.
Futures::Future<QList<Folder::Entry>> ServerIndexFolder::mergeFolders(const std::shared_ptr<Folder>& source,
                                                                      const std::shared_ptr<Folder>& target,
                                                                      const QList<Entry>& entries, MergeType type,
                                                                      const PasswordRequestCallback& passwordRequest,
                                                                      ConflictResolutionStrategy strategy)
{
    QList<Entry> left;
    std::vector<Futures::Future<Futures::Unit>> merges;
    for (const Entry& entry : entries) {
        // Canvases get no namesake here and so end up in the returned list; their conflicts are
        // settled later, by title. With KeepBoth the folders do too, since they are to stand
        // beside their namesakes under another name.
        const std::shared_ptr<Folder> namesake =
            entry.type == Entry::FolderEntry && strategy != KeepBoth ? subfolderByTitle(target, entry.title) : nullptr;
        // The listed folder itself, not another one of the same title.
        const std::shared_ptr<Folder> merged = namesake ? source->subfolder(entry.id, false) : nullptr;
        // The second test catches a listed folder that already is the one found in the target.
        // Merging it would move its contents into itself.
        if (!merged || merged == namesake) {
            left.append(entry);
            continue;
        }
        const QList<Entry> contents = merged->cachedEntries();
        if (type == Copy) {
            merges.push_back(merged->copyTo(namesake, contents, passwordRequest, strategy));
            continue;
        }
        // The contents are moved first and the source folder is removed in the continuation, which
        // does not run if the move failed. The order matters because the removal is recursive and
        // permanent: run earlier, it would take entries that are still on their way.
        merges.push_back(merged->moveTo(namesake, contents, passwordRequest, strategy)
                             .thenValue([merged, passwordRequest](Futures::Unit) -> Futures::Future<Futures::Unit> {
                                 // Entries that the strategy left behind keep the folder.
                                 if (!merged->cachedEntries().isEmpty())
                                     return Futures::makeFuture();
                                 const std::shared_ptr<Folder> parent = merged->parentFolder();
                                 if (!parent)
                                     return Futures::makeFuture<Futures::Unit>(
                                         std::runtime_error("Can't get parent folder of moved folder"));
                                 return parent->eraseEntryRecursively(merged->folderName(), DeletePermanently,
                                                                      passwordRequest);
                             }));
    }
    // A merge that failed fails the whole: its entries are as far as the merge got.
    return Varnet::collectErrors(std::move(merges)).thenValue([left](Futures::Unit) { return left; });
}

// Checks everything, merges equally named folders, then hands the rest to moveAcross or
// moveOnConnection, depending on whether both folders share a connection. A merge comes back into
// this method for the contents of each merged folder, so the checks below also run for the nested
// levels.
Futures::Future<Futures::Unit> ServerIndexFolder::moveTo(const std::shared_ptr<Folder>& target,
                                                         const QList<Entry>& entries,
                                                         const PasswordRequestCallback& passwordRequest,
                                                         ConflictResolutionStrategy strategy)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_node)
        return refuse(std::invalid_argument("Can't get Quillon::ServerIndexFolder* of the source folder"), true);
    // A missing target or element gives a null node here without an error of its own; it is turned
    // away by the connection check or the null check further down. An element that exists but is
    // of another type is refused at once as unsupported.
    Korrin::Element* targetElement = target ? target->asElement() : nullptr;
    auto* targetNode = dynamic_cast<Quillon::ServerIndexFolder*>(targetElement);
    if (targetElement && !targetNode) {
        Ferrow::Trace::error("Drop to %s is not supported", typeid(*targetElement).name());
        return refuse(std::invalid_argument("Not supported"), false);
    }
    const std::shared_ptr<Korrin::ClientToServerConnection> targetConnection = getFolderConnection(target);
    if (!targetConnection) {
        const QString text = QStringLiteral("Can't get client to server connecton for the folder %1")
                                 .arg(target ? target->folderName() : QString());
        return refuse(std::invalid_argument(text.toStdString()), true);
    }
    if (!targetNode)
        return refuse(std::invalid_argument("Can't get Quillon::ServerIndexFolder* for the folder on the server"), true);
    if (targetNode == m_node)
        return refuse(std::invalid_argument("Trying to move items inside the same folder"), true);
    const std::shared_ptr<Korrin::ClientToServerConnection> sourceConnection = connection();
    if (!sourceConnection)
        return refuse(std::runtime_error("Connection lost"), false);

    // Every entry is checked before any step starts, so that a bad entry changes nothing.
    for (const Entry& entry : entries) {
        // The entry refers to its element weakly, so an element deleted since the listing shows up
        // as null and refuses the whole move.
        Korrin::Element* node = *entry.element;
        if (!node)
            return refuse(std::invalid_argument(
                              QStringLiteral("Can't get strong reference to the element %1").arg(entry.id).toStdString()),
                          false);
        // Moving A into A/B/C would hang A below its own descendant and cut the branch off from
        // the tree.
        if (targetNode->hasAncestor(node))
            return refuse(std::invalid_argument("Trying to move parent folder into the child folder"), false);
        if (targetNode == node)
            return refuse(std::invalid_argument("Trying to move folder into itself"), false);
        // The entries have to be children of this folder. An element without a host passes; one
        // hosted elsewhere refuses the move.
        if (node->host() && node->host() != m_node)
            return refuse(std::invalid_argument(
                              QStringLiteral("Wrong host for the element %1").arg(QString::fromUtf8(node->name())).toStdString()),
                          false);
        // Between connections a canvas travels by its document information; an archived one stays.
        auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(node);
        // These two conditions matter only between connections. On one connection the canvas is
        // reparented and its document information is not used. moveDocument tests both again,
        // because the merges run in between and the canvas can change meanwhile.
        if (canvas && sourceConnection != targetConnection) {
            if (!canvas->documentInfo())
                return refuse(std::runtime_error("Document information is not available"), false);
            if (canvas->documentInfo()->documentState() == Korrin::Archived)
                return refuse(std::runtime_error("Can't move archived document"), false);
        }
    }

    // One state serves the remaining steps of this call: strategy, cancellation, skipped
    // documents, passwords and reserved names. A nested moveTo started by a merge creates its own,
    // so these are not shared between levels.
    auto state = std::make_shared<CopyState>();
    state->setStrategy(strategy);
    auto self = std::static_pointer_cast<ServerIndexFolder>(shared_from_this());
    // In the trash equal names may lie side by side, so folders are not merged there, and
    // moveOnConnection gets the same flag to leave out its search for canvas namesakes.
    const bool intoTrash = target->isTrashOrInsideTrash();
    Futures::Future<QList<Entry>> remaining = intoTrash
                                                  ? Futures::makeFuture(entries)
                                                  : mergeFolders(self, target, entries, Move, passwordRequest, strategy);
    // The merges may take a while and the target can be deleted meanwhile. The raw pointer is
    // therefore read again in the continuation, and both methods called there refuse a null one.
    const Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> weakTarget(targetNode);
    if (sourceConnection != targetConnection) {
        return std::move(remaining).thenValue(
            [self, target, weakTarget, sourceConnection, targetConnection, passwordRequest,
             state](QList<Entry> left) -> Futures::Future<Futures::Unit> {
                return moveAcross(sourceConnection, targetConnection, target, *weakTarget, left, passwordRequest, state);
            });
    }
    return std::move(remaining).thenValue([self, target, weakTarget, intoTrash, passwordRequest, strategy,
                                           state](QList<Entry> left) -> Futures::Future<Futures::Unit> {
        return self->moveOnConnection(target, *weakTarget, left, intoTrash, passwordRequest, strategy, state);
    });
}

// Starts one independent transfer per entry, so one failure does not keep the others from
// starting. An entry whose element has vanished since the checks is passed over.
Futures::Future<Futures::Unit> ServerIndexFolder::moveAcross(
    const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection, const std::shared_ptr<Folder>& target,
    Quillon::ServerIndexFolder* targetNode, const QList<Entry>& entries, const PasswordRequestCallback& passwordRequest,
    const std::shared_ptr<CopyState>& state)
{
    if (!targetNode)
        return Futures::makeFuture<Futures::Unit>(GoneFolderError());
    std::vector<Futures::Future<Futures::Unit>> moves;
    for (const Entry& entry : entries) {
        Korrin::Element* node = *entry.element;
        if (!node)
            continue;
        if (auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(node)) {
            moves.push_back(moveFolder(sourceConnection, targetConnection, passwordRequest, target, folder, targetNode,
                                       state));
        } else if (auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(node)) {
            // moveDocument throws when the document information is missing or the canvas is
            // archived, while its other failures come back as futures. Uncaught, the exception
            // would leave this loop and lose the futures of the transfers already begun.
            try {
                moves.push_back(moveDocument(targetConnection, passwordRequest, canvas, target, targetNode, state));
            } catch (const std::exception& error) {
                // Changed since the entries were checked: that canvas fails, the others go on.
                moves.push_back(Futures::makeFuture<Futures::Unit>(std::runtime_error(error.what())));
            }
        } else {
            Ferrow::Trace::error("Unexpected type of moved element, %s", typeid(*node).name());
        }
    }
    return Varnet::collectErrors(std::move(moves));
}

// Works in two phases. The loop settles the title conflict of each entry and sorts the nodes into
// those to move and those to replace; then a single transaction deletes and reparents them
// together. Canvas title changes for KeepBoth are separate steps beside that transaction.
Futures::Future<Futures::Unit> ServerIndexFolder::moveOnConnection(const std::shared_ptr<Folder>& target,
                                                                   Quillon::ServerIndexFolder* targetNode,
                                                                   const QList<Entry>& entries, bool intoTrash,
                                                                   const PasswordRequestCallback& passwordRequest,
                                                                   ConflictResolutionStrategy strategy,
                                                                   const std::shared_ptr<CopyState>& state)
{
    // moveTo tested both nodes, but the merges have run since, so they are tested again before
    // use.
    const std::shared_ptr<Korrin::DocumentConnection> document = m_node ? m_node->documentConnection() : nullptr;
    if (!document || !targetNode)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Folder is gone"));
    std::vector<Korrin::Element*> moved;
    std::vector<Ostrel::WeakNodePtrT<Korrin::Element>> replaced;
    std::vector<Futures::Future<Futures::Unit>> steps;
    bool cancelled = false;
    for (const Entry& entry : entries) {
        Korrin::Element* node = *entry.element;
        if (!node)
            continue;
        Quillon::CanvasDocument* namesake =
            !intoTrash && entry.type == Entry::CanvasEntry ? canvasByTitle(target, entry.title) : nullptr;
        // Without a conflict the node moves as it is. This also covers folders, for which no
        // namesake is searched, and a canvas that is its own namesake because it already lies in
        // the target.
        if (!namesake || namesake == node) {
            moved.push_back(node);
            continue;
        }
        Ferrow::Trace::info("Move conflict detected, document title %s", qPrintable(entry.title));
        auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(node);
        // Ends the sorting but not the move: with entries A, B and C and a conflict at B, A is
        // still moved, B and C stay, and the returned future fails at the end.
        if (strategy == Cancel) {
            cancelled = true;
            state->cancel();
            break;
        }
        if (strategy == Skip) {
            if (canvas)
                state->skipDocument(canvas->canvasId());
            continue;
        }
        if (strategy == Replace) {
            // The namesake goes only once the moved canvas has arrived.
            replaced.emplace_back(namesake);
        } else if (strategy == KeepBoth && canvas) {
            const QString title = makeUniqueName(target, Entry::CanvasEntry, entry.title, NumberedName, state);
            steps.push_back(changeDocumentTitle(canvas, title, passwordRequest, state));
        }
        moved.push_back(node);
    }
    // A replaced namesake is deleted in the transaction that moves its successor in: both or neither.
    std::vector<Futures::Future<Passwords>> passwords;
    // The passwords belong to the canvases about to be deleted. They are gathered before the
    // transaction is opened, because asking for them can take time.
    for (const Ostrel::WeakNodePtrT<Korrin::Element>& namesake : replaced)
        passwords.push_back(collectPasswords(*namesake, passwordRequest, state));
    // The raw pointers collected above are valid for this pass only. The transaction is built
    // after the passwords have arrived, so it needs weak ones that turn null when a node has gone.
    std::vector<Ostrel::WeakNodePtrT<Korrin::Element>> weakMoved(moved.begin(), moved.end());
    const Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> weakTarget(targetNode);
    Futures::Future<Futures::Unit> done =
        Futures::collect(std::move(passwords))
            .thenValue([document, target, weakTarget, weakMoved, replaced,
                        strategy](std::vector<Passwords> collected) -> Futures::Future<Futures::Unit> {
                Quillon::ServerIndexFolder* into = *weakTarget;
                if (!into)
                    return Futures::makeFuture<Futures::Unit>(std::runtime_error("Folder is gone"));
                Korrin::NodeTransaction transaction(*document);
                for (Passwords& map : collected)
                    transaction.useDocumentPasswords(std::move(map));
                // The deletions are entered ahead of the moves, so the title is free when the
                // successor comes in. A namesake that vanished meanwhile needs no deletion.
                for (const Ostrel::WeakNodePtrT<Korrin::Element>& namesake : replaced) {
                    if (Korrin::Element* node = *namesake)
                        transaction.deleteNode(*node);
                }
                for (const Ostrel::WeakNodePtrT<Korrin::Element>& weak : weakMoved) {
                    Korrin::Element* node = *weak;
                    if (!node)
                        continue;
                    transaction.reparentNode(*node, into);
                    auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(node);
                    // A folder is renamed inside the transaction, so it does not show up in the
                    // target under the clashing name first.
                    if (strategy == KeepBoth && folder) {
                        transaction.setAttributeValue(folder->folderName,
                                                      makeUniqueName(target, Entry::FolderEntry,
                                                                     folder->folderName.value(), NumberedName, nullptr));
                    }
                }
                return transaction.commit();
            });
    steps.insert(steps.begin(), std::move(done));
    return Varnet::collectErrors(std::move(steps)).thenValue([cancelled](Futures::Unit) -> Futures::Future<Futures::Unit> {
        // The cancellation is reported after the steps have succeeded. If one of them fails, its
        // error is returned instead, because this continuation is then not run.
        if (cancelled)
            return Futures::makeFuture<Futures::Unit>(std::runtime_error("Operation cancelled"));
        return Futures::makeFuture();
    });
}

} // namespace Brevia
