/*
 * Attaches and removes the listeners that feed the change streams. The tree is watched while
 * m_subscriptions holds an entry: subscribeTree hooks each element through subscribeElement, which
 * picks listeners by element kind and leaves attribute watching to subscribeProperties. Attribute
 * changes end in onCanvasElementChanged and deletions in onCanvasItemDeleted. m_subscribedElements
 * records the watched widgets and connectors by id and exact type. Annotations are followed
 * separately, through the document monitor, when some filter includes them.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/models/WidgetTreeModelWalk.h"

#include "client/DocumentConnection.h"
#include "client/DocumentMonitor.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ostrel/AttributeEvent.h"
#include "quillon/documents/ConnectorContainer.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"

#include <algorithm>

namespace Calloway {

namespace {

// Calls the function with every element of the tree, root first.
void forEachElement(Korrin::Element* root, const std::function<void(Korrin::Element&)>& function)
{
    visitTreePreOrder(root, [&function](Korrin::Element* element) {
        function(*element);
        return true;
    });
}

} // namespace

// Must run before the new subscription is stored: an empty map is the sign that no element
// listener is attached yet.
void WidgetTreeModel::subscribeTreeIfNecessary()
{
    if (m_subscriptions.empty())
        subscribeTree();
}

// Adds listeners without looking for earlier ones on the elements, so it has to start from a tree
// that carries none of this model's, or a change would be reported twice.
void WidgetTreeModel::subscribeTree()
{
    forEachElement(m_documentConnection->documentRoot(), [this](Korrin::Element& element) { subscribeElement(element); });
    subscribeAnchorIds();
}

void WidgetTreeModel::resubscribeTree()
{
    if (!m_subscriptions.empty())
        subscribeTree();
    if (hasAnnotationSubscribers())
        subscribeAnnotationsIfNecessary();
}

// Expects the ended subscription to be erased already. The annotation check stands outside the
// empty-map case, so ending the last annotation stream drops those listeners even while other
// streams keep the tree watched.
void WidgetTreeModel::unsubscribeTreeIfNecessary()
{
    if (m_subscriptions.empty()) {
        forEachElement(m_documentConnection->documentRoot(),
                       [this](Korrin::Element& element) { unsubscribeElement(element); });
        unsubscribeAnchorIds();
    }
    if (m_annotationsSubscribed && !hasAnnotationSubscribers())
        unsubscribeAnnotations();
}

// Removes the listeners for a root replacement but leaves m_subscribedElements as it is, because
// its ids are later compared with the new tree to find deleted widgets.
void WidgetTreeModel::unsubscribeTreeTemporary()
{
    forEachElement(m_documentConnection->documentRoot(),
                   [this](Korrin::Element& element) { unsubscribeElementTemporary(element); });
    unsubscribeAnchorIds();
    if (m_annotationsSubscribed)
        unsubscribeAnnotations();
}

void WidgetTreeModel::subscribeElement(Korrin::Element& element)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::weak_ptr<void> self = sharedPtr();
    if (auto* item = dynamic_cast<Quillon::CanvasItem*>(&element)) {
        item->addListener(
            this,
            [this, item](Ostrel::Attribute*, int) {
                // A host change that leaves the item without a host is not sent as a change.
                if (item->host())
                    onCanvasElementChanged(*item);
            },
            Ostrel::Attribute::ROLE_HOST);
        const QByteArray id = item->name();
        // The exact runtime type, since filters compare types for equality. It is copied into the
        // delete listener with the id, so a deletion is reported without reading the element.
        const std::type_index type(typeid(*item));
        item->addListener(
            this, [this, id, type](Ostrel::Attribute*, int) { onCanvasItemDeleted(id, type); },
            Ostrel::Attribute::ROLE_DELETE);
        item->onAttributeAdded.addListener(self, [this](Ostrel::Attribute* added) {
            auto* child = dynamic_cast<Korrin::Element*>(added);
            // An id already recorded is skipped, so a child announced again does not get a second
            // set of listeners.
            if (child && !m_subscribedElements.count(child->name()))
                subscribeElement(*child);
        });
        subscribeProperties(*item, widgetTrackedAttributes(*item));
        m_subscribedElements.emplace(id, type);
    } else if (dynamic_cast<Quillon::CanvasBackground*>(&element)) {
        subscribeProperties(element, widgetTrackedAttributes(element));
    } else if (auto* connector = dynamic_cast<Quillon::Connector*>(&element)) {
        const QByteArray id = connector->name();
        connector->addListener(
            this, [this, id](Ostrel::Attribute*, int) { onCanvasItemDeleted(id, sConnectorType); },
            Ostrel::Attribute::ROLE_DELETE);
        subscribeProperties(*connector, widgetTrackedAttributes(*connector));
        m_subscribedElements.emplace(id, sConnectorType);
    } else if (auto* container = dynamic_cast<Quillon::ConnectorContainer*>(&element)) {
        container->onAttributeAdded.addListener(self, [this](Ostrel::Attribute* added) {
            if (auto* connector = dynamic_cast<Quillon::Connector*>(added)) {
                // Connectors get no host listener, so a new one is sent to the streams here,
                // before its own listeners are attached.
                notifySubscribersOnElement(*connector);
                subscribeElement(*connector);
            }
        });
    }
}

void WidgetTreeModel::unsubscribeElement(Korrin::Element& element)
{
    unsubscribeElementTemporary(element);
    m_subscribedElements.erase(element.name());
}

void WidgetTreeModel::unsubscribeElementTemporary(Korrin::Element& element)
{
    element.removeListeners(this, Ostrel::Attribute::ROLE_ALL);
    // Takes away both attribute-added listeners, the one for children and the one for late tracked
    // attributes, as both are registered under this owner.
    element.onAttributeAdded.removeListeners(std::weak_ptr<Ostrel::Node>(sharedPtr()));
    unsubscribeProperties(element);
}

void WidgetTreeModel::subscribeProperties(Korrin::Element& element, const std::vector<const char*>& names)
{
    // Set when a tracked attribute is absent. A Table tracks six names, five common ones and
    // "title"; without "title" the five are hooked now and the listener below waits for the sixth.
    bool waiting = false;
    for (const char* name : names) {
        if (Ostrel::Attribute* attribute = element.attribute(name))
            subscribeProperty(element, *attribute);
        else
            waiting = true;
    }
    if (!waiting)
        return;
    // A widget the server introduces is announced before the replica initialises it, and that attaches the
    // attributes a newer server knows (a note's text colours): those are followed as they join.
    element.onAttributeAdded.addListener(sharedPtr(), [this, &element, names](Ostrel::Attribute* added) {
        const QByteArray& name = added->name();
        if (std::any_of(names.begin(), names.end(), [&name](const char* tracked) { return name == tracked; }))
            subscribeProperty(element, *added);
    });
}

void WidgetTreeModel::subscribeProperty(Korrin::Element& element, Ostrel::Attribute& attribute)
{
    // Announced again (a member attribute re-added), it keeps a single listener.
    attribute.removeListeners(this, Ostrel::Attribute::ROLE_ALL);
    attribute.addListener(
        this, [this, &element](Ostrel::Attribute*, int) { onCanvasElementChanged(element); },
        Ostrel::Attribute::ROLE_CHANGE);
}

void WidgetTreeModel::unsubscribeProperties(Korrin::Element& element)
{
    // Walks all attributes instead of the tracked names, so those hooked after they joined are
    // covered too.
    for (Ostrel::Attribute* attribute : element.attributes())
        attribute->removeListeners(this, Ostrel::Attribute::ROLE_ALL);
}

void WidgetTreeModel::subscribeAnchorIds()
{
    Quillon::SharedCanvas* canvas = sharedCanvas();
    // Zero means no listener. Without a canvas the id stays zero, so a later call can still attach
    // one.
    if (!canvas || m_anchorIdsListenerId != 0)
        return;
    m_anchorIdsListenerId = canvas->anchorIds.eventListeners().addListener(
        Ostrel::AttributeEvent::kAllButDestroyedMask, [this](const Ostrel::AttributeEvent&) { onAnchorIdsChanged(); });
}

void WidgetTreeModel::unsubscribeAnchorIds()
{
    if (m_anchorIdsListenerId == 0)
        return;
    if (Quillon::SharedCanvas* canvas = sharedCanvas())
        canvas->anchorIds.eventListeners().removeListener(m_anchorIdsListenerId);
    // Cleared even when there is no canvas, else the next one could not get a listener.
    m_anchorIdsListenerId = 0;
}

void WidgetTreeModel::onAnchorIdsChanged()
{
    // An insertion or removal can move every other anchor's index.
    forEachElement(m_documentConnection->documentRoot(), [this](Korrin::Element& element) {
        if (dynamic_cast<const Quillon::Anchor*>(&element))
            onCanvasElementChanged(element);
    });
}

bool WidgetTreeModel::hasAnnotationSubscribers() const
{
    for (const auto& entry : m_subscriptions) {
        if (entry.second.includeAnnotations())
            return true;
    }
    return false;
}

void WidgetTreeModel::subscribeAnnotationsIfNecessary()
{
    Korrin::DocumentMonitor* monitor = m_documentConnection->documentMonitor();
    // Without a monitor the flag stays false, so the next call tries again.
    if (m_annotationsSubscribed || !monitor)
        return;
    // The monitor removes no listeners: they are bound to a token of their own, dropped to silence them.
    m_annotationListenersOwner = std::make_shared<int>(0);
    const std::weak_ptr<void> self = m_annotationListenersOwner;
    monitor->onNodeAdded<Quillon::Annotation>(self, [this](Quillon::Annotation* annotation) {
        onAnnotationAdded(*annotation);
    });
    monitor->onNodeDeleted<Quillon::Annotation>(self, [this](const QByteArray& id, int64_t) { onAnnotationDeleted(id); });
    monitor->onNodeVectorChanged<Quillon::Annotation>(
        self, [this](Quillon::Annotation* annotation, Ostrel::AttributeContainerBase*, const Ostrel::AttributeEvent* event) {
            if (event)
                onAnnotationPointsChanged(*annotation, int(event->type), event->index);
        });
    monitor->onNodeChanged<Quillon::Annotation>(
        self, [this](Quillon::Annotation* annotation, Ostrel::Attribute*) { onAnnotationChanged(*annotation); });
    m_annotationsSubscribed = true;
}

void WidgetTreeModel::unsubscribeAnnotations()
{
    // Ends the token's lifetime and so expires the weak pointers the monitor's listeners are bound
    // to. The next subscription makes a new token, which does not revive the old ones.
    m_annotationListenersOwner.reset();
    m_annotationsSubscribed = false;
}

} // namespace Calloway
