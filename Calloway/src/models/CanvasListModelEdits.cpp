/*
 * Applies a requested change to a canvas: a new name, a move, a copy, a demo mode step or a
 * permission change. setDocument validates the request, works out which property really differs,
 * and passes permission and demo work to their own methods. For a rename, move or copy it obtains
 * a conflict count, and runChange then starts the folder operation and answers. Continuations run
 * on the main thread executor and test that the model still exists before using it.
 */
#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/models/CanvasListModelPrivate.h"

#include "client/DocumentInfo.h"
#include "core/DocumentState.h"
#include "folders/ServerIndexRootFolder.h"
#include "ostrel/WeakNodePtrT.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include <optional>

namespace Calloway {

namespace {

// A parameter's text when present; nullopt when absent.
std::optional<QString> textOf(const QVariantMap& parameters, const QString& key)
{
    // The caller must tell absent from empty: an absent name means no change, while an empty one
    // is refused.
    const auto it = parameters.find(key);
    if (it == parameters.end())
        return std::nullopt;
    return it->toString();
}

} // namespace

// The order of the steps matters. Demo actions leave before the test for zero changes, because
// they can come without any changed property, and the folder operations come last, when exactly
// one of name and folder differs.
void CanvasListModel::D::setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    const int requestId = request.requestId;
    // Captures locals by reference, so it may be called only until this method returns; the
    // continuations call client directly instead.
    const auto refuse = [&](FxErrorCodeEnum code, const QString& text) { client.sendErrorStatus(requestId, code, text); };

    CanvasAction action = parseAction(parameters);
    if (action == CanvasAction::UNKNOWN)
        return refuse(GCI_BAD_REQUEST, QStringLiteral("Patching folder through unknown endpoint"));
    // Permission changes work from the canvas id and do not use the entry looked up below.
    if (action == CanvasAction::PERMISSIONS)
        return setPermissions(request, documentId, parameters);

    Quillon::CanvasDocument* entry = index()->findByCanvasId(documentId.toUtf8());
    // A missing entry, missing document info and a document of another type all get the same
    // answer. Past the next test both entry and info are set.
    const std::shared_ptr<Korrin::DocumentInfo> info = entry ? entry->documentInfo() : nullptr;
    if (!info || info->documentType() != Quillon::SharedCanvas::documentType())
        return refuse(GCI_NOT_FOUND, QStringLiteral("Canvas %1 was not found").arg(documentId));
    // Of the actions that get this far, MOVE alone is accepted for an archived canvas.
    if (action != CanvasAction::MOVE && info->documentState() == Korrin::Archived)
        return refuse(GCI_NOT_FOUND, QStringLiteral("Canvas %1 is archived").arg(documentId));
    const QString currentFolderId = QString::fromUtf8(entry->folderId());

    // Counts properties that differ from the current state, not parameters sent. The current name
    // together with a new folder_id counts 1 and goes on; a new name together with a new folder_id
    // counts 2 and is refused.
    int changes = 0;
    const std::optional<QString> name = textOf(parameters, QStringLiteral("name"));
    bool nameChanged = false;
    if (name) {
        if (name->isEmpty())
            return refuse(GCI_BAD_REQUEST, QStringLiteral("name can not be empty"));
        nameChanged = *name != info->documentName();
        changes += nameChanged;
    }
    const std::optional<QString> folderId = textOf(parameters, QStringLiteral("folder_id"));
    bool folderChanged = false;
    if (folderId) {
        if (folderId->isEmpty())
            return refuse(GCI_BAD_REQUEST, QStringLiteral("folder_id can not be empty"));
        // A COPY counts as a folder change even into the canvas's own folder. Otherwise such a
        // request would count 0 and be answered as unchanged, and never become the DUPLICATE
        // chosen further down.
        folderChanged = *folderId != currentFolderId || action == CanvasAction::COPY;
        changes += folderChanged;
    }
    const std::optional<QString> mode = textOf(parameters, QStringLiteral("mode"));
    bool modeChanged = false;
    if (mode) {
        if (mode->isEmpty())
            return refuse(GCI_BAD_REQUEST, QStringLiteral("mode can not be empty"));
        if (*mode != QLatin1String("demo") && *mode != QLatin1String("normal"))
            return refuse(GCI_BAD_REQUEST, QStringLiteral("invalid value %1 for mode").arg(*mode));
        // Compared with the demoCanvas flag, so "normal" for a canvas that is not a demo is no
        // change.
        modeChanged = (*mode == QLatin1String("demo")) != entry->demoCanvas.value();
        changes += modeChanged;
    }
    if (changes > 1)
        return refuse(GCI_BAD_REQUEST, QStringLiteral("You can change only one property at a time"));

    if (modeChanged || action == CanvasAction::RESTORE_DEMO_STATE || action == CanvasAction::SAVE_DEMO_STATE)
        return setDemoStatus(requestId, entry, modeChanged ? *mode : QString(), action);

    const std::weak_ptr<void> alive = listenerReference.weak();
    // Nothing differs, so the request is answered with the canvas's current record and nothing is
    // written.
    if (changes == 0) {
        getCanvas(documentId)
            .via(client.mainThreadExecutor())
            .thenTry([this, alive, requestId](Futures::Try<QJsonObject>&& result) {
                if (alive.expired())
                    return;
                if (result.hasException())
                    client.sendErrorStatus(requestId, result.exception());
                else
                    client.sendJson(requestId, result.value());
            });
        return;
    }
    // A mode change has already left, so the one remaining change is the name or the folder. This
    // therefore refuses a MOVE or COPY that came with a new name but no new folder.
    if ((action == CanvasAction::MOVE || action == CanvasAction::COPY) && !folderChanged)
        return refuse(GCI_BAD_REQUEST, QStringLiteral("folder_id is mandatory for copy and move operations"));

    const Brevia::Folder::ConflictResolutionStrategy strategy = parseStrategy(parameters);
    const std::shared_ptr<Brevia::Folder> current = rootFolder->findSubfolder(currentFolderId);
    if (!current)
        return refuse(GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Folder %1 was not found in the tree").arg(currentFolderId));
    const auto folderEntry = current->entry(QString::fromUtf8(entry->name()));
    if (!folderEntry)
        return refuse(GCI_INTERNAL_SERVER_ERROR,
                      QStringLiteral("Can't find entry corresponding to the canvas %1").arg(documentId));
    if (folderEntry->type != Brevia::Folder::Entry::CanvasEntry)
        return refuse(GCI_INTERNAL_SERVER_ERROR, QStringLiteral("The entry for the canvas %1 is broken").arg(documentId));

    // A rename stays in the current folder; the other actions replace the target below.
    std::shared_ptr<Brevia::Folder> target = current;
    if (action == CanvasAction::RENAME) {
        if (nameChanged && !Brevia::Folder::compareNames(*name, folderEntry->title) &&
            !Brevia::ServerIndexFolder::isUniqueName(current, folderEntry->type, *name))
            return refuse(GCI_CONFLICT,
                          QStringLiteral("Name %1 is not unique inside the folder %2").arg(*name, currentFolderId));
    } else {
        target = folderChanged ? rootFolder->findSubfolder(*folderId) : nullptr;
        if (!target)
            return refuse(GCI_NOT_FOUND,
                          QStringLiteral("Target folder %1 was not found in the tree").arg(folderId.value_or(QString())));
        // Copying from f1 into f1 becomes a DUPLICATE, which skips the conflict count and keeps
        // both entries. The test compares the folder pointers, not their ids.
        if (action == CanvasAction::COPY && target == current)
            action = CanvasAction::DUPLICATE;
    }
    // A rename had its own uniqueness test above, a duplicate keeps both entries, and a target in
    // the trash is not checked. These cases use a ready count of 0, so that one continuation
    // serves them all.
    const bool testConflicts =
        action != CanvasAction::RENAME && action != CanvasAction::DUPLICATE && !target->isTrashOrInsideTrash();
    Futures::Future<uint64_t> conflicts =
        testConflicts ? Brevia::ServerIndexFolder::detectMoveOrCopyConflicts(current, target, {*folderEntry})
                      : Futures::makeFuture<uint64_t>(0);
    const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> weakEntry(entry);
    const QString newName = name.value_or(QString());
    const QString targetId = folderId.value_or(QString());
    // The folders are held by shared_ptr and the folder entry is copied, so they outlast this
    // call. The canvas itself is held weakly, because it may be removed while the count is
    // pending.
    std::move(conflicts)
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId, action, strategy, current, target, entry = *folderEntry,
                  weakEntry, nameChanged, newName, targetId](Futures::Try<uint64_t>&& counted) {
            if (alive.expired())
                return;
            if (counted.hasException())
                return client.sendErrorStatus(requestId, counted.exception());
            // Under Cancel a count of 1 is enough to refuse, before anything has been moved or
            // copied. Under other strategies the conflicts are left to the move or copy, which
            // receives the strategy.
            if (strategy == Brevia::Folder::Cancel && counted.value() > 0)
                return client.sendErrorStatus(
                    requestId, GCI_CONFLICT,
                    QStringLiteral("Merging folder %1 with folder %2 would cause conflicts, and the strategy is cancel")
                        .arg(entry.id, targetId));
            runChange(requestId, action, strategy, current, target, entry, weakEntry, nameChanged, newName);
        });
}

// Expects the checks of setDocument to be done and sends one answer on each path while the model
// exists. Failures of the folder operation reach the client through the continuation.
void CanvasListModel::D::runChange(int requestId, CanvasAction action, Brevia::Folder::ConflictResolutionStrategy strategy,
                                   const std::shared_ptr<Brevia::Folder>& current,
                                   const std::shared_ptr<Brevia::Folder>& target, const Brevia::Folder::Entry& entry,
                                   const Ostrel::WeakNodePtrT<Quillon::CanvasDocument>& weakEntry, bool nameChanged,
                                   const QString& name)
{
    const std::weak_ptr<void> alive = listenerReference.weak();
    // Shared by the actions after which the original canvas is described. It takes a Try so that
    // it can serve as a continuation or be called directly with a ready success.
    const auto answerRecord = [this, alive, use = use(), requestId, weakEntry](Futures::Try<Futures::Unit>&& result) {
        if (alive.expired())
            return;
        if (result.hasException())
            client.sendErrorStatus(requestId, result.exception());
        else if (const Quillon::CanvasDocument* canvas = *weakEntry)
            sendCanvasInfo(requestId, canvas);
        else
            client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                   QStringLiteral("Can't lock weak pointer to the document"));
    };
    switch (action) {
    case CanvasAction::RENAME:
        // With the same name there is nothing to write, so the answer is sent at once.
        if (!nameChanged)
            return answerRecord(Futures::Try<Futures::Unit>(Futures::Unit{}));
        current->changeTitle(entry.id, name, {}).via(client.mainThreadExecutor()).thenTry(answerRecord);
        return;
    case CanvasAction::MOVE:
        current->moveTo(target, {entry}, {}, strategy).via(client.mainThreadExecutor()).thenTry(answerRecord);
        return;
    // The source folder is also the target, and KeepBoth replaces the requested strategy because
    // the original has to stay. weakEntry still refers to the source canvas, so that is the one
    // the answer describes.
    case CanvasAction::DUPLICATE:
        current->copyTo(current, {entry}, {}, Brevia::Folder::KeepBoth)
            .via(client.mainThreadExecutor())
            .thenTry(answerRecord);
        return;
    // The copy is a different canvas from the one in weakEntry, so the answer looks it up in the
    // target folder by the title of the source.
    case CanvasAction::COPY:
        current->copyTo(target, {entry}, {}, strategy)
            .via(client.mainThreadExecutor())
            .thenTry([this, alive, use = use(), requestId, target, title = entry.title](Futures::Try<Futures::Unit>&& result) {
                if (alive.expired())
                    return;
                if (result.hasException())
                    client.sendErrorStatus(requestId, result.exception());
                else
                    sendEntryInfoByTitle(requestId, target, title);
            });
        return;
    // INFO or PREVIEW sent with a new folder_id can get here, since setDocument does not refuse
    // them by action.
    default:
        client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                               QStringLiteral("Unexpected %1 action").arg(toString(action)));
    }
}

} // namespace Calloway
