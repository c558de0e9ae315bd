/*
 * Keeps the registry of streams, one filter per request id, and turns tree and annotation events
 * into the JSON that matching streams receive. The handlers build an object and pass it to the
 * id-and-type form of notifySubscribersOnElement, which does the matching and sending. A root
 * replacement takes two steps: onBeforeCanvasRootNodeUpdated removes the listeners, then
 * onDocumentReadyAfterRootNodeUpdated reports what vanished, refreshes the streams and hooks the
 * new tree. Archiving reports deletions, sends error statuses and queues the clean-up.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelWalk.h"

#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ostrel/AttributeEvent.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasItem.h"

#include <QJsonArray>
#include <QMetaObject>

#include <algorithm>
#include <set>

namespace Calloway {

std::set<int> WidgetTreeModel::subscribers() const
{
    std::set<int> ids;
    for (const auto& entry : m_subscriptions)
        ids.insert(entry.first);
    return ids;
}

void WidgetTreeModel::addSubscription(int requestId, const Filter& filter)
{
    // The tree is hooked while the map is still empty: with the entry stored first, the map would
    // look as if the listeners were already there and none would be attached.
    subscribeTreeIfNecessary();
    // A request id used again takes the new filter in place of the old one.
    m_subscriptions.insert_or_assign(requestId, filter);
    if (filter.includeAnnotations())
        subscribeAnnotationsIfNecessary();
}

void WidgetTreeModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Erased first, because the clean-up below decides by the subscriptions that remain.
    m_subscriptions.erase(requestId);
    // After an archive the element listeners are already gone.
    if (!hasBeenArchived())
        unsubscribeTreeIfNecessary();
}

void WidgetTreeModel::notifySubscriberOnElement(int requestId, const Korrin::Element& element)
{
    FERROW_ASSERT_MAIN_THREAD();
    const WidgetJsonContext context{sharedCanvas(), Ferrow::TimeStamp::currentTime()};
    m_client.sendJson(requestId, serializeCanvasElement(element, false, context));
}

void WidgetTreeModel::notifySubscribersOnElement(const QByteArray& id, std::type_index type, const QJsonObject& object)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QJsonArray list{object};
    // A reply may end a stream and so change the registry: walk a copy.
    const std::map<int, Filter> subscriptions = m_subscriptions;
    for (const auto& [requestId, filter] : subscriptions) {
        if (!filter.match(id, type))
            continue;
        // A type stream gets a list even for one element, as in [{...}]; an id stream gets the
        // bare object {...}.
        if (filter.isTypeFilter())
            m_client.sendJson(requestId, list);
        else
            m_client.sendJson(requestId, object);
    }
}

void WidgetTreeModel::notifySubscribersOnElement(const Korrin::Element& element)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Serialised only when some stream wants it: this runs for every watched attribute change.
    const std::type_index type(typeid(element));
    if (std::none_of(m_subscriptions.begin(), m_subscriptions.end(),
                     [&](const auto& entry) { return entry.second.match(element.name(), type); }))
        return;
    const WidgetJsonContext context{sharedCanvas(), Ferrow::TimeStamp::currentTime()};
    notifySubscribersOnElement(element.name(), type, serializeCanvasElement(element, false, context));
}

void WidgetTreeModel::onCanvasElementChanged(const Korrin::Element& element)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "WidgetTreeModel::onCanvasElementChanged # %p",
                            static_cast<const void*>(&element));
    if (!m_subscriptions.empty())
        notifySubscribersOnElement(element);
}

void WidgetTreeModel::onCanvasItemDeleted(const QByteArray& id, std::type_index type)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "WidgetTreeModel::onCanvasItemDeleted # %s",
                            id.constData());
    if (m_subscriptions.empty())
        return;
    const QString idText = QString::fromUtf8(id);
    // Matching streams first get the deleted state; the id streams among them then get the error
    // status, so the state has to go out before it.
    notifySubscribersOnElement(id, type, serializeDeletedWidget(type, idText));
    // Copied only now, so streams that ended while the deleted state was being sent are left out.
    const std::map<int, Filter> subscriptions = m_subscriptions;
    for (const auto& [requestId, filter] : subscriptions) {
        if (filter.isIdFilter() && filter.match(id, type))
            m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Widget %1 was deleted").arg(idText));
    }
    // Forgetting the id lets subscribeElement hook an element that comes back under the same id.
    m_subscribedElements.erase(id);
}

void WidgetTreeModel::onAnnotationAdded(const Quillon::Annotation& annotation)
{
    QJsonObject object = serializeAnnotation(annotation, true);
    object.insert(QStringLiteral("widget_type"), QStringLiteral("Annotation"));
    object.insert(QStringLiteral("state"), QStringLiteral("normal"));
    // The parent id is added to this message alone, and only when the annotation has a host;
    // onAnnotationChanged does not insert it.
    if (annotation.host())
        object.insert(QStringLiteral("parent_id"), QString::fromUtf8(annotation.host()->name()));
    notifySubscribersOnElement(annotation.name(), sAnnotationType, object);
}

void WidgetTreeModel::onAnnotationChanged(const Quillon::Annotation& annotation)
{
    QJsonObject object = serializeAnnotation(annotation, false);
    object.insert(QStringLiteral("widget_type"), QStringLiteral("Annotation"));
    object.insert(QStringLiteral("state"), QStringLiteral("normal"));
    notifySubscribersOnElement(annotation.name(), sAnnotationType, object);
}

// Sends the changed part of the points under a key for the kind of event. An insertion at index 2
// gives "points:insert" with [2, point text], an erasure there gives "points:erase" with 2, and a
// replacement sends all points under "points". Kinds without a case send nothing.
void WidgetTreeModel::onAnnotationPointsChanged(const Quillon::Annotation& annotation, int kind, int index)
{
    QJsonObject object{{QStringLiteral("widget_type"), QStringLiteral("Annotation")},
                       {QStringLiteral("id"), QString::fromUtf8(annotation.name())}};
    const auto& points = annotation.points.values();
    const auto pointAt = [&points](int at) {
        // An index outside the vector gives an empty string: with three points, neither 3 nor -1
        // is read.
        return at >= 0 && size_t(at) < points.size() ? serializeAnnotationPoint(points[size_t(at)]) : QString();
    };
    switch (kind) {
    case Ostrel::AttributeEvent::REPLACED:
        object.insert(QStringLiteral("points"), serializeAnnotationPoints(points));
        break;
    case Ostrel::AttributeEvent::INSERTED:
        object.insert(QStringLiteral("points:insert"), QJsonArray{index, pointAt(index)});
        break;
    case Ostrel::AttributeEvent::ERASED:
        object.insert(QStringLiteral("points:erase"), index);
        break;
    case Ostrel::AttributeEvent::CHANGED:
        object.insert(QStringLiteral("points:change"), QJsonArray{index, pointAt(index)});
        break;
    default:
        return;
    }
    notifySubscribersOnElement(annotation.name(), sAnnotationType, object);
}

// Built by hand from the id, since a deletion brings no annotation to serialise.
void WidgetTreeModel::onAnnotationDeleted(const QByteArray& id)
{
    notifySubscribersOnElement(id, sAnnotationType,
                               QJsonObject{{QStringLiteral("widget_type"), QStringLiteral("Annotation")},
                                           {QStringLiteral("id"), QString::fromUtf8(id)},
                                           {QStringLiteral("state"), QStringLiteral("deleted")}});
}

void WidgetTreeModel::removeDocumentReadyListener()
{
    // Zero means no listener, so a second call does nothing.
    if (m_documentReadyListenerId == 0)
        return;
    m_documentConnection->eventRemoveListener(m_documentReadyListenerId);
    m_documentReadyListenerId = 0;
}

void WidgetTreeModel::onCanvasArchived()
{
    m_texts.reset();
    visitTreePreOrder(m_documentConnection->documentRoot(), [this](Korrin::Element* element) {
        // The elements that carry this model's listeners: widgets and connectors hold a delete listener.
        const bool watched = m_subscribedElements.count(element->name()) > 0 ||
                             dynamic_cast<const Quillon::CanvasBackground*>(element);
        // The deletion is reported while the streams are still registered. Streams on this
        // element's id also get their error status here, which leaves the type streams for the
        // loop after the walk.
        if (watched && dynamic_cast<const Quillon::CanvasElement*>(element))
            onCanvasItemDeleted(element->name(), std::type_index(typeid(*element)));
        unsubscribeElement(*element);
        return true;
    });
    const auto info = m_documentConnection->documentInfo();
    // Without document info the message carries an empty id.
    const QString documentId = info ? QString::fromUtf8(info->documentId()) : QString();
    const std::map<int, Filter> subscriptions = m_subscriptions;
    for (const auto& [requestId, filter] : subscriptions) {
        if (filter.isTypeFilter())
            m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Canvas %1 was archived").arg(documentId));
    }
    // Queued: the clean-up may drop this very model, whose listener is still running here.
    m_client.unsubscribeArchivedDocumentsLater();
}

void WidgetTreeModel::onBeforeCanvasRootNodeUpdated()
{
    // The tree is replaced: its kept texts go with it, and the next read watches the new one.
    m_texts.reset();
    if (!m_subscriptions.empty())
        unsubscribeTreeTemporary();
}

void WidgetTreeModel::onDocumentReadyAfterRootNodeUpdated()
{
    if (m_subscriptions.empty())
        return;
    std::set<QByteArray> present;
    visitTreePreOrder(m_documentConnection->documentRoot(), [&present](Korrin::Element* element) {
        if (dynamic_cast<const Quillon::CanvasElement*>(element))
            present.insert(element->name());
        return true;
    });
    // A copy, because onCanvasItemDeleted erases from m_subscribedElements while the loop runs.
    // Type streams are still in the map here, so they hear of the deletions too.
    const auto watched = m_subscribedElements;
    for (const auto& [id, type] : watched) {
        if (!present.count(id))
            onCanvasItemDeleted(id, type);
    }
    // Type streams are set aside so that the element-by-element resend reaches id streams alone.
    // With request 4 on a type and request 7 on a widget's id, 7 gets its widget again, while 4 is
    // spared a message per element and goes through getElementListImpl once.
    std::map<int, Filter> lists;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        if (it->second.isTypeFilter()) {
            lists.insert(*it);
            it = m_subscriptions.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_subscriptions.empty()) {
        visitTreePreOrder(m_documentConnection->documentRoot(), [this](Korrin::Element* element) {
            if (dynamic_cast<const Quillon::CanvasItem*>(element) || dynamic_cast<const Quillon::CanvasBackground*>(element))
                onCanvasElementChanged(*element);
            return true;
        });
    }
    for (const auto& [requestId, filter] : lists) {
        getElementListImpl(requestId, filter);
        // Put back after the list call but ahead of resubscribeTree, which attaches nothing to the
        // tree when the map is empty.
        m_subscriptions.insert_or_assign(requestId, filter);
    }
    resubscribeTree();
}

} // namespace Calloway
