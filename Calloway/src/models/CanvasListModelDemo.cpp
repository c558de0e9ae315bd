/*
 * Switches a canvas between demo and normal mode, and restores or saves the state of a demo
 * canvas. The action is looked at first: for a restore or save the mode text is not read,
 * otherwise the mode alone decides. Both paths answer from a main thread continuation, with a
 * plain OK after a restore or save and with the canvas's record after a mode switch.
 */
#include "Calloway/models/ModelHost.h"
#include "Calloway/models/CanvasListModelPrivate.h"

#include "client/DocumentInfo.h"
#include "core/DocumentState.h"
#include "ostrel/WeakNodePtrT.h"
#include "quillon/serverindex/CanvasDocument.h"

namespace Calloway {

// Neither entry nor its document info may be null, as both are used unchecked; setDocument tests
// them before it calls.
void CanvasListModel::D::setDemoStatus(int requestId, Quillon::CanvasDocument* entry, const QString& mode,
                                       CanvasAction action)
{
    const std::shared_ptr<Korrin::DocumentInfo> info = entry->documentInfo();
    const std::weak_ptr<void> alive = listenerReference.weak();
    if (action == CanvasAction::RESTORE_DEMO_STATE || action == CanvasAction::SAVE_DEMO_STATE) {
        if (info->documentState() != Korrin::DisabledAutosave) {
            client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Only allowed for demo mode canvas"));
            return;
        }
        auto done = action == CanvasAction::RESTORE_DEMO_STATE ? info->loadDocumentFromPersistentStorage()
                                                               : info->saveDocumentToPersistentStorage();
        // Capturing info keeps the document info alive until the load or save has finished.
        std::move(done)
            .via(client.mainThreadExecutor())
            .thenTry([this, alive, use = use(), info, requestId](Futures::Try<Futures::Unit>&& result) {
                if (alive.expired())
                    return;
                if (result.hasException())
                    client.sendErrorStatus(requestId, result.exception());
                else
                    client.sendOkStatus(requestId);
            });
        return;
    }

    // Starts empty; each known mode assigns it and the else branch returns, so the empty future is
    // never continued.
    Futures::Future<Futures::Unit> done;
    if (mode == QLatin1String("demo")) {
        done = info->disableAutoSave();
    } else if (mode == QLatin1String("normal")) {
        done = info->enableAutoSave(true);
    } else {
        client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Unexpected mode %1").arg(mode));
        return;
    }
    // The entry may vanish while the switch is pending, so it is held weakly. info is held
    // strongly and can still supply the id for the error text.
    const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> weakEntry(entry);
    std::move(done)
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), info, weakEntry, requestId](Futures::Try<Futures::Unit>&& result) {
            if (alive.expired())
                return;
            if (result.hasException()) {
                client.sendErrorStatus(requestId, result.exception());
            } else if (const Quillon::CanvasDocument* current = *weakEntry) {
                client.sendJson(requestId, CanvasInfo(current).toJson());
            } else {
                client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                       QStringLiteral("Can't get canvas access info for canvas %1")
                                           .arg(QString::fromUtf8(info->documentId())));
            }
        });
}

} // namespace Calloway
