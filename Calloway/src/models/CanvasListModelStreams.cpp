/*
 * Keeps subscribers up to date with the server index. Separate sets hold subscriptions to the
 * whole list, to one canvas and to one canvas's permissions, and an index event is sent to the
 * matching members of each. The index listeners exist only while somebody is subscribed, so the
 * order around the emptiness test matters: subscribing tests before it inserts, unsubscribing
 * tests after it erases.
 */
#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/models/CanvasListModelPrivate.h"

#include "ferrow/Trace.h"
#include "folders/ServerIndexRootFolder.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include <QJsonArray>

#include <vector>

namespace Calloway {

namespace {

// The subscriber ids of one canvas, copied first: an answer may lead to an unsubscription meanwhile.
template <class Set>
std::vector<int> subscribersOf(const Set& set, const QByteArray& canvasId)
{
    std::vector<int> ids;
    // Several subscribers may watch one canvas, so the lookup yields a range; for a canvas nobody
    // watches it is empty and so is the result.
    const auto range = set.template get<byCanvas>().equal_range(canvasId);
    for (auto it = range.first; it != range.second; ++it)
        ids.push_back(it->subscriberId);
    return ids;
}

// Copies the ids for the same reason as subscribersOf, but without a canvas filter, as list
// subscribers hear of every change.
std::vector<int> listSubscribers(const CanvasTreeSubscriberSet& set)
{
    std::vector<int> ids;
    for (const auto& info : set)
        ids.push_back(info.subscriberId);
    return ids;
}

} // namespace

void CanvasListModel::D::subscribeDocumentList(const Request& request, const QVariantMap&)
{
    // The first answer holds the full list; later events send an array with just the one canvas
    // concerned.
    QJsonArray array;
    for (const CanvasInfo& info : getCanvasList())
        array.append(info.toJson());
    client.sendUniqueJson(request.requestId, array);
    subscribeListIfNecessary();
    canvasTreeSubscriptions.insert(CanvasTreeSubscriptionInfo{request.requestId});
}

void CanvasListModel::D::unsubscribe(int requestId)
{
    // erase returns how many entries it removed, so the chain stops at the first set that held the
    // id. An id found in none of them returns without touching the listeners.
    if (!canvasTreeSubscriptions.get<bySubscriber>().erase(requestId) &&
        !canvasSubscriptions.get<bySubscriber>().erase(requestId) &&
        !permissionsSubscriptions.get<bySubscriber>().erase(requestId))
        return;
    unsubscribeListIfNecessary();
}

void CanvasListModel::D::subscribeListIfNecessary()
{
    // For the first subscriber this attaches the listeners; for a second one the test fails, which
    // keeps each event from being delivered twice.
    if (noSubscribers())
        subscribeList();
}

void CanvasListModel::D::unsubscribeListIfNecessary()
{
    if (noSubscribers())
        unsubscribeList();
}

void CanvasListModel::D::subscribeList()
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "CanvasListModel # subscribeList");
    Quillon::ServerIndex* serverIndex = index();
    // The listeners capture this and are registered under the model's own weak reference.
    // unsubscribeList passes the same reference to take them off again, so both must use the same
    // owner.
    const std::weak_ptr<void> owner = listenerReference.weak();
    serverIndex->canvasAdded.addListener(owner, [this](Quillon::CanvasDocument* entry) {
        notifySubscribersOnDoc(entry);
    });
    serverIndex->canvasChanged.addListener(owner, [this](Quillon::CanvasDocument* entry) {
        notifySubscribersOnDoc(entry);
    });
    serverIndex->canvasErased.addListener(owner, [this](Quillon::CanvasDocument* entry, Quillon::ServerIndexFolder*) {
        notifySubscribersOnDocErase(entry);
    });
    // A moved canvas is announced like a changed one; the event's second argument is not needed
    // for that.
    serverIndex->canvasReparented.addListener(owner, [this](Quillon::CanvasDocument* entry, const QByteArray&) {
        notifySubscribersOnDoc(entry);
    });
}

void CanvasListModel::D::unsubscribeList()
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "CanvasListModel # unsubscribeList");
    Quillon::ServerIndex* serverIndex = index();
    const std::weak_ptr<void> owner = listenerReference.weak();
    serverIndex->canvasAdded.removeListeners(owner);
    serverIndex->canvasChanged.removeListeners(owner);
    serverIndex->canvasErased.removeListeners(owner);
    serverIndex->canvasReparented.removeListeners(owner);
}

void CanvasListModel::D::notifySubscribersOnDoc(const Quillon::CanvasDocument* entry)
{
    const CanvasInfo info(entry);
    const QJsonObject object = info.toJson();
    // List subscribers get the canvas wrapped in an array, the same shape as their first answer,
    // while subscribers of the single canvas get the bare object.
    for (int id : listSubscribers(canvasTreeSubscriptions))
        client.sendUniqueJson(id, QJsonArray{object});
    const QByteArray canvasId = entry->canvasId();
    for (int id : subscribersOf(canvasSubscriptions, canvasId))
        client.sendUniqueJson(id, object);
    for (int id : subscribersOf(permissionsSubscriptions, canvasId))
        notifySubscriberOnPermissions(id, entry->localEffectivePermissions.value(), entry->parsedLinkPermissions(),
                                      entry->depth());
}

void CanvasListModel::D::notifySubscribersOnDocErase(const Quillon::CanvasDocument* entry)
{
    const QByteArray canvasId = entry->canvasId();
    // Used for both texts before the loops start, because the int id declared in each loop hides
    // this name.
    const QString id = QString::fromUtf8(canvasId);
    const QJsonObject object = CanvasInfo::removed(id).toJson();
    const QString gone = QStringLiteral("Canvas %1 not found").arg(id);
    for (int id : listSubscribers(canvasTreeSubscriptions))
        client.sendUniqueJson(id, QJsonArray{object});
    // A subscriber of the canvas first gets the removed state as data and then the not-found
    // status; a permissions subscriber gets a forbidden status alone. The subscriptions themselves
    // stay in their sets until unsubscribe is called.
    for (int id : subscribersOf(canvasSubscriptions, canvasId)) {
        client.sendUniqueJson(id, object);
        client.sendErrorStatus(id, GCI_NOT_FOUND, gone);
    }
    for (int id : subscribersOf(permissionsSubscriptions, canvasId))
        client.sendErrorStatus(id, GCI_FORBIDDEN, gone);
}

} // namespace Calloway
