// Moves between two connections: a copy on the target connection, then the deletion of the source on its
// own connection once the copy has arrived.
#include "folders/ServerIndexFolder.h"
#include "folders/ServerIndexFolderCanvasCopy_p.h"

#include "folders/CopyState.h"
#include "folders/GoneFolderError.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/NodeTransaction.h"
#include "core/DocumentState.h"

#include "ferrow/Trace.h"
#include "futures/Promise.h"
#include "varnet/CollectErrors.h"

#include <stdexcept>

namespace Brevia {

namespace {

// T is named by the caller and E is deduced, so the same helper takes a plain exception as well as
// the exception_wrapper kept by moveFolder.
template <typename T, typename E>
Futures::Future<T> failure(const E& error)
{
    return Futures::makeFuture<T>(error);
}

} // namespace

// Copies the folder with its contents to the target connection and deletes the source afterwards.
// If the copy fails part way, the canvases that did arrive are removed from the source one by one,
// and the folder itself stays.
Futures::Future<Futures::Unit> ServerIndexFolder::moveFolder(
    const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
    const PasswordRequestCallback& passwordRequest, const std::shared_ptr<Folder>& targetFolder,
    Quillon::ServerIndexFolder* folder, Quillon::ServerIndexFolder* targetNode, const std::shared_ptr<CopyState>& state)
{
    // Shared, because duplicateFolderInto receives the list and the continuation reads it after
    // this method has returned.
    auto copied = std::make_shared<CopiedCanvases>();
    const Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> weakFolder(folder);
    return duplicateFolderInto(sourceConnection, targetConnection, passwordRequest, targetFolder, folder, targetNode,
                               state, copied)
        .thenTry([weakFolder, copied, passwordRequest,
                  state](Futures::Try<Futures::Unit>&& duplicated) -> Futures::Future<Futures::Unit> {
            if (duplicated.hasValue())
                return deleteNode(*weakFolder, passwordRequest, state);
            // Only what arrived at the target leaves the source; everything else stays where it was.
            std::vector<Futures::Future<Futures::Unit>> deletions;
            // If A and B arrived and C failed, A and B are deleted here while C stays in the
            // source folder. This keeps a canvas that has arrived from existing on both sides.
            for (const auto& canvas : *copied) {
                if (Quillon::CanvasDocument* node = *canvas)
                    deletions.push_back(deleteNode(node, passwordRequest, state));
            }
            // Kept by value, as the deletions finish after this lambda has returned. Their own
            // outcome is dropped below: the caller gets the error that stopped the copy.
            Futures::exception_wrapper error = duplicated.exception();
            return Varnet::collectErrors(std::move(deletions)).thenTry([error](Futures::Try<Futures::Unit>&&) {
                return failure<Futures::Unit>(error);
            });
        });
}

// Settles the title conflict, obtains the password, places the copy and then deletes the source.
// Missing document information and an archived state are thrown, the other failures come through
// the future, so a caller has to handle both.
Futures::Future<Futures::Unit> ServerIndexFolder::moveDocument(
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
    const PasswordRequestCallback& passwordRequest, Quillon::CanvasDocument* canvas,
    const std::shared_ptr<Folder>& targetFolder, Quillon::ServerIndexFolder* targetNode,
    const std::shared_ptr<CopyState>& state)
{
    if (state->isCancelled())
        return failure<Futures::Unit>(GoneFolderError());
    const std::shared_ptr<Korrin::DocumentInfo> info = canvas ? canvas->documentInfo() : nullptr;
    if (!info)
        throw std::runtime_error("Document information is not available");
    if (info->documentState() == Korrin::Archived)
        throw std::runtime_error("Can't move archived document");
    if (!targetNode || !targetFolder)
        return failure<Futures::Unit>(std::runtime_error("Target folder not found"));

    const auto copy = CanvasCopy::make(info, targetConnection, targetNode, passwordRequest, state);
    const QString title = info->documentName();
    // Title and id are read now, while the canvas is known to exist. The password answer may come
    // after it has gone.
    const QByteArray canvasId = canvas->canvasId();
    if (Quillon::CanvasDocument* namesake = canvasByTitle(targetFolder, title)) {
        Ferrow::Trace::info("Move conflict detected, document title %s", qPrintable(title));
        switch (state->strategy()) {
        case Cancel:
            return failure<Futures::Unit>(std::runtime_error("Operation cancelled"));
        // Counts as success although nothing is copied; the source canvas stays where it is.
        case Skip:
            state->skipDocument(canvasId);
            return Futures::makeFuture();
        case Replace:
            // The server refuses a canvas beside its namesake: the copy comes under a free name and takes
            // the title in the transaction that deletes the namesake.
            copy->newName = makeUniqueName(targetFolder, Entry::CanvasEntry, title, NumberedName, state);
            // Transfers of one operation overlap. The reservation records the name in the shared
            // state before the copy has reached the target, where a look at the folder would not
            // yet show it.
            state->reserveName(copy->newName);
            copy->replacing = true;
            copy->replaced = Ostrel::WeakNodePtrT<Quillon::CanvasDocument>(namesake);
            copy->finalName = title;
            break;
        case KeepBoth:
            // Unlike with Replace, no final name is set: the copy keeps this free name.
            copy->newName = makeUniqueName(targetFolder, Entry::CanvasEntry, title, NumberedName, state);
            state->reserveName(copy->newName);
            break;
        default:
            break;
        }
    }

    // Shared, since the responder outlives this method. The future is taken before the responder
    // is handed out, because an answer may fulfil the promise at once.
    auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    Futures::Future<Futures::Unit> result = promise->getFuture();
    const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> weakCanvas(canvas);
    const PasswordResponder respond = [copy, promise, weakCanvas, canvasId](const std::shared_ptr<Korrin::DocumentInfo>&,
                                                                            PasswordResponseType answer,
                                                                            const QString& password,
                                                                            Korrin::DocumentPasswordType passwordType) {
        // An answer that comes after the outcome is set is dropped; a promise can be fulfilled
        // once.
        if (promise->isFulfilled())
            return;
        if (!*weakCanvas) {
            promise->setException(std::runtime_error("No canvas document"));
            return;
        }
        if (answer != PasswordGiven) {
            promise->setException(std::runtime_error("No password was given"));
            return;
        }
        // Keeps the password in the state of the operation; one already stored for this canvas is
        // not overwritten.
        if (!copy->state->hasPassword(canvasId))
            copy->state->addPassword(canvasId, password);
        // The source is deleted in a continuation that runs after a successful copy, so a failed
        // copy leaves it untouched. The deletion uses the source's own connection, and both are
        // looked up afresh because copying takes time. If either has gone, the move fails although
        // the copy is already at the target.
        placeCopy(copy, password, passwordType)
            .thenValue([weakCanvas, canvasId, password](Futures::Unit) -> Futures::Future<Futures::Unit> {
                Quillon::CanvasDocument* source = *weakCanvas;
                if (!source)
                    return failure<Futures::Unit>(std::runtime_error("No canvas document"));
                const std::shared_ptr<Korrin::DocumentConnection> document = source->documentConnection();
                if (!document)
                    return failure<Futures::Unit>(std::runtime_error("Document's connection not available"));
                Korrin::NodeTransaction transaction(*document);
                transaction.useDocumentPassword(canvasId, password);
                transaction.deleteNode(*source);
                return transaction.commit();
            })
            .thenTry([promise, state = copy->state](Futures::Try<Futures::Unit>&& outcome) {
                // The target folder went away: the moves of this operation that have not started yet stop.
                if (outcome.hasException() && outcome.exception().is_compatible_with<GoneFolderError>())
                    state->cancel();
                // Set after the cancellation above, so whoever waits for this result already finds
                // the state cancelled.
                promise->setTry(std::move(outcome));
            });
    };
    // A false result means nobody will call the responder. Without an error set here the returned
    // future would never complete.
    if (!obtainPassword(info, passwordRequest, state, respond))
        promise->setException(std::runtime_error("No password callback for password protected operation"));
    return result;
}

} // namespace Brevia
