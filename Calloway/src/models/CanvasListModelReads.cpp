/*
 * Answers reads and subscriptions for single canvases on behalf of the canvas list model. The
 * action in a request's parameters picks a getter, whose future is continued on the client's
 * main-thread executor; there the result or the failure is sent under the request's id. Canvas
 * data come from the server index, and the info getter first opens a canvas over the caller's
 * connection when the index lacks it. A subscription is answered like a read and is recorded only
 * once that answer has succeeded. Continuations test listenerReference before they touch the
 * model, which may be gone by then.
 */
#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/models/CanvasListModelAction.h"
#include "Calloway/models/CanvasListModelPrivate.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "folders/ServerIndexRootFolder.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include <QFileInfo>

namespace Calloway {

namespace {

// Subscription failures after which the canvas is looked up again: no such document, or archived.
bool isMissingCanvas(const Futures::exception_wrapper& failure)
{
    // Stays false for a failure of another type, since with_exception runs the handler for a
    // SubscribeException alone. A SubscribeException with code 2 or 3 gives true, one with code 4
    // gives false.
    bool missing = false;
    failure.with_exception<Korrin::ClientToServerConnection::SubscribeException>(
        [&missing](const Korrin::ClientToServerConnection::SubscribeException& error) {
            missing = error.code() == 2 || error.code() == 3;
        });
    return missing;
}

} // namespace

// Reports an absent canvas by throwing, which inside a continuation becomes the failure of the
// returned future. Outside one, getCanvas calls it just after finding the entry itself.
QJsonObject CanvasListModel::D::lookUpCanvas(const QString& canvasId) const
{
    const Quillon::CanvasDocument* entry = index()->findByCanvasId(canvasId.toUtf8());
    if (!entry)
        throw RestapiError(QStringLiteral("Canvas %1 was not found").arg(canvasId), GCI_NOT_FOUND);
    return CanvasInfo(entry).toJson();
}

Futures::Future<QJsonObject> CanvasListModel::D::getCanvas(const QString& canvasId)
{
    if (index()->findByCanvasId(canvasId.toUtf8()))
        return Futures::makeFuture(lookUpCanvas(canvasId));
    const auto connection = connectionOwner->connection();
    if (!connection)
        return Futures::makeFuture<QJsonObject>(
            RestapiError(QStringLiteral("Canvas %1 was not found").arg(canvasId), GCI_NOT_FOUND));

    // A canvas this caller has not seen yet enters its index once it has been opened; the model stays
    // uncollected until the answer is in.
    gcAddRef();
    // Captured by value next to the raw this pointer: it is what tells the continuation and the
    // deleter below whether that pointer may still be used.
    const std::weak_ptr<void> alive = listenerReference.weak();
    // The pointer is null, yet a shared_ptr made with a deleter runs it when its last copy goes.
    // The continuation holds a copy, so gcAddRef is paired with one gcRelease on success, on
    // failure and when the continuation is dropped without running.
    std::shared_ptr<void> use(nullptr, [this, alive](void*) {
        if (!alive.expired())
            gcRelease();
    });
    return connection->subscribeCanvas(canvasId.toUtf8())
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, use, canvasId](Futures::Try<std::shared_ptr<Korrin::DocumentConnection>>&& opened) {
            if (alive.expired())
                throw RestapiError(QStringLiteral("Canvas %1 was not found").arg(canvasId), GCI_NOT_FOUND);
            // Codes 2 and 3 are not final here: they fall through to the index, whose lookup
            // yields the entry or the not-found error. Any other failure reaches the caller
            // unchanged.
            if (opened.hasException() && !isMissingCanvas(opened.exception()))
                opened.exception().throw_exception();
            return lookUpCanvas(canvasId);
        });
}

Futures::Future<QJsonObject> CanvasListModel::D::getPreview(const QString& canvasId)
{
    const Quillon::CanvasDocument* entry = index()->findByCanvasId(canvasId.toUtf8());
    if (!entry)
        return Futures::makeFuture<QJsonObject>(
            RestapiError(QStringLiteral("Canvas %1 was not found").arg(canvasId), GCI_NOT_FOUND));
    const QString path = entry->preview.localPath.value();
    // A recorded path is not enough, as the file may no longer be there; a directory at that path
    // also counts as no preview. The reply carries the path itself, not the image's bytes.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return Futures::makeFuture<QJsonObject>(
            RestapiError(QStringLiteral("Canvas %1 doesn't have preview").arg(canvasId), GCI_NOT_FOUND));
    return Futures::makeFuture(QJsonObject{{QStringLiteral("msg"), path}});
}

void CanvasListModel::D::getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters)
{
    const CanvasAction action = parseAction(parameters);
    // The lambda is called on the spot, so its captured references are still valid. An unsupported
    // action becomes a failed future and is thus reported on the same path as a failed lookup.
    Futures::Future<QJsonObject> answer = [&] {
        switch (action) {
        case CanvasAction::INFO:
            return getCanvas(documentId);
        case CanvasAction::PERMISSIONS:
            return getPermissions(documentId);
        case CanvasAction::PREVIEW:
            return getPreview(documentId);
        default:
            return Futures::makeFuture<QJsonObject>(RestapiError(
                QStringLiteral("Unsupported action %1 for getDocument").arg(toString(action)), GCI_INTERNAL_SERVER_ERROR));
        }
    }();
    const std::weak_ptr<void> alive = listenerReference.weak();
    // The id is copied because the continuation may run after the request object is gone.
    const int requestId = request.requestId;
    std::move(answer)
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, requestId](Futures::Try<QJsonObject>&& result) {
            if (alive.expired())
                return;
            if (result.hasException())
                client.sendErrorStatus(requestId, result.exception());
            else
                client.sendJson(requestId, result.value());
        });
}

void CanvasListModel::D::subscribeDocument(const Request& request, const QString& documentId,
                                           const QVariantMap& parameters)
{
    const CanvasAction action = parseAction(parameters);
    Futures::Future<QJsonObject> answer = [&] {
        switch (action) {
        case CanvasAction::INFO:
            return getCanvas(documentId);
        case CanvasAction::PERMISSIONS:
            return getPermissions(documentId);
        // PREVIEW ends up here too: it can be read but not subscribed to.
        default:
            return Futures::makeFuture<QJsonObject>(
                RestapiError(QStringLiteral("Unsupported action %1 for subscribeDocument").arg(toString(action)),
                             GCI_INTERNAL_SERVER_ERROR));
        }
    }();
    const std::weak_ptr<void> alive = listenerReference.weak();
    const int requestId = request.requestId;
    const QByteArray canvasId = documentId.toUtf8();
    std::move(answer)
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, requestId, canvasId, action](Futures::Try<QJsonObject>&& result) {
            if (alive.expired())
                return;
            if (result.hasException()) {
                client.sendErrorStatus(requestId, result.exception());
                return;
            }
            client.sendUniqueJson(requestId, result.value());
            // Must come before the insertions below: the index listeners are attached only while
            // there are no subscribers, so inserting first would leave the first subscriber
            // without updates.
            subscribeListIfNecessary();
            // Other actions have already failed and returned above, so the else branch stands for
            // PERMISSIONS.
            if (action == CanvasAction::INFO)
                canvasSubscriptions.insert(CanvasSubscriptionInfo{canvasId, requestId});
            else
                permissionsSubscriptions.insert(PermissionsSubscriptionInfo{canvasId, requestId});
        });
}

} // namespace Calloway
