#include "client/NodeMonitor.h"

#include "client/AttributeGroups.h"
#include "client/AttributeMonitorSimple.h"
#include "client/AttributeMonitorVectorContainer.h"
#include "client/ClientTransactionEnds.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentMonitor.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QTimer>

#include <typeindex>
#include <utility>

namespace Korrin {

namespace {

std::atomic<int> g_liveMonitors{0};

int64_t hostIdOf(const Element& element)
{
    const Ostrel::Node* host = element.host();
    return host ? host->id() : 0;
}

std::optional<std::type_index> elementType(const ElementFactory* factory, const QByteArray& typeName)
{
    if (!factory)
        return std::nullopt;
    const auto it = factory->keyTypes().find(typeName);
    if (it == factory->keyTypes().end())
        return std::nullopt;
    return it->second;
}

} // namespace

NodeMonitor::NodeMonitor(DocumentConnectionInternal& replica, QByteArray guid, QByteArray name)
    : m_replica(replica)
    , m_transactionEnds(replica.sharedTransactionEnds())
    , m_guid(std::move(guid))
    , m_name(std::move(name))
{
    ++g_liveMonitors;
}

NodeMonitor::~NodeMonitor()
{
    if (m_element && m_deleteListener >= 0) {
        removeListeners();
        m_transactionEnds->clearTransactionEndCallback(m_element, 0);
    }
    --g_liveMonitors;
}

int NodeMonitor::totalNodeMonitorCount()
{
    return g_liveMonitors.load();
}

void NodeMonitor::setGuid(const QByteArray& guid)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_guid = guid;
    if (m_element)
        m_element->setGuid(guid);
}

void NodeMonitor::removeListeners()
{
    m_element->removeListener(m_deleteListener);
    if (m_childAttributeListener >= 0)
        m_element->removeChildAttributeListener(m_childAttributeListener);
    if (m_attributeAddedListener >= 0)
        m_element->onAttributeAdded.removeListener(m_attributeAddedListener);
    m_deleteListener = -1;
    m_childAttributeListener = -1;
    m_attributeAddedListener = -1;
}

void NodeMonitor::monitor(Element* element)
{
    if (element)
        monitor(*element);
}

void NodeMonitor::monitor(Element& element, bool introduce, std::optional<int64_t> hostId)
{
    m_element = &element;
    m_localId = element.id();
    const std::shared_ptr<ElementFactory>& factory = m_replica.elementFactory();
    m_typeName = factory ? factory->typeNameOf(element) : QByteArray();
    m_attributeGroups = factory ? factory->findAttributeGroupsForType(m_typeName) : nullptr;
    m_hostId = hostId ? *hostId : hostIdOf(element);
    if (!m_guid.isEmpty())
        element.setGuid(m_guid);
    else if (!element.guid().isEmpty())
        m_guid = element.guid();
    else
        setGuid(generateUuid());

    const std::shared_ptr<NodeMonitor> self = shared_from_this();
    m_replica.objectMap().nodes.addItemByGuid(m_guid, m_localId, self);
    if (DocumentConnection* document = m_replica.documentConnection())
        element.initialize(*document);
    if (introduce)
        m_replica.localNodeIntroduce(self);

    const std::weak_ptr<NodeMonitor> weak = self;
    if (m_replica.isComplete()) {
        // Reported once the transaction that brings the node in has ended, or at once outside one.
        m_transactionEnds->onTransactionEnd(&element, 0, [weak] {
            if (const auto monitor = weak.lock(); monitor && monitor->m_element)
                monitor->m_replica.documentMonitor().raiseNodeAdded(*monitor->m_element);
        });
    }
    // One listener for the deletion and the host changes, since this runs for every node.
    const int roles =
        Ostrel::Attribute::ROLE_DELETE | ((element.flags() & Element::FLAG_IGNORE_HOST_CHANGES) ? 0 : Ostrel::Attribute::ROLE_HOST);
    m_deleteListener = element.addListener(
        [weak](Ostrel::Attribute*, int role) {
            const auto monitor = weak.lock();
            if (!monitor)
                return;
            if (role == Ostrel::Attribute::ROLE_DELETE)
                monitor->nodeDeleted();
            else
                monitor->hostChanged();
        },
        roles);
    // The attributes watched without a monitor, all through one listener; the element's children follow
    // after its own deletion, so the listener stays until the element is gone.
    m_listensToAttributeChanges = !(element.flags() & Element::FLAG_IGNORE_ATTRIBUTE_CHANGES);
    m_childAttributeListener = element.addChildAttributeListener(
        [this](Ostrel::Attribute* attribute, int role) { unmonitoredAttributeEvent(attribute, role); },
        Ostrel::Attribute::ROLE_ALL);
    // A child element added later is new here: it goes to the server. The event holds this monitor, its
    // listener's owner, for the call, so the function needs no reference of its own (and no allocation).
    m_attributeAddedListener = element.onAttributeAdded.addListener(weak, [this](Ostrel::Attribute* attribute) {
        if (auto* child = dynamic_cast<Element*>(attribute))
            childNodeAdded(child, true);
    });
    for (Ostrel::Attribute* attribute : element.attributes())
        attributeAdded(attribute, introduce);
}

void NodeMonitor::attributeAdded(Ostrel::Attribute* attribute, bool introduce)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QByteArray& name = attribute->name();
    if (name == "id" || name.startsWith(".local"))
        return;
    if (m_attributeGroups && m_attributeGroups->unsynchronisedAttributes.contains(name))
        return;
    if (auto* child = dynamic_cast<Element*>(attribute)) {
        childNodeAdded(child, introduce);
        return;
    }
    // A component of a shorthand travels under the shorthand's name, not on its own.
    auto& attributes = m_replica.objectMap().attributes;
    if (attribute->ownerShorthand() || attributes.contains(attribute))
        return;
    if (AttributeMonitorVectorContainer::isSupportedVectorContainer(attribute)) {
        std::make_shared<AttributeMonitorVectorContainer>(m_replica)->monitor(*attribute, introduce);
        return;
    }
    // A monitor is made at once where it has work now, or where making it reports a fault: an element type
    // the factory does not name, or an attribute class without a complete codec.
    const AttributeCodec* codec =
        introduce || m_typeName.isEmpty() ? nullptr : AttributeMonitorSimple::codecFor(m_replica, *attribute);
    if (codec && codec->isComplete())
        attributes.addItemWithoutMonitor(attribute, codec);
    else
        std::make_shared<AttributeMonitorSimple>(m_replica)->monitor(shared_from_this(), *attribute, introduce);
}

void NodeMonitor::unmonitoredAttributeEvent(Ostrel::Attribute* attribute, int role)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto& attributes = m_replica.objectMap().attributes;
    const ClientAttributeMap::Entry* entry = attributes.entryByLocalId(attribute);
    // A made monitor listens to its attribute itself.
    if (!entry || entry->object)
        return;
    // Taken now: the reports below may add entries, which moves them.
    const AttributeCodec* codec = entry->codec;
    if (role == Ostrel::Attribute::ROLE_HOST) {
        // Away from the element this listener hears it no more: its own monitor follows it from now on.
        std::make_shared<AttributeMonitorSimple>(m_replica)->monitor(shared_from_this(), *attribute, false, codec);
        return;
    }
    if (role == Ostrel::Attribute::ROLE_CHANGE && !m_listensToAttributeChanges)
        return;
    m_replica.documentMonitor().raiseAttributeTouched(attribute);
    if (role == Ostrel::Attribute::ROLE_DELETE) {
        attributes.eraseByLocalId(attribute);
        return;
    }
    // The changes a monitor would not send need none; the others make it, and it sends them.
    if (m_replica.isReceivingValueOf(attribute) || m_applyingRemoteChange || !m_replica.isCaptureLive()
        || !attributes.contains(attribute))
        return;
    std::make_shared<AttributeMonitorSimple>(m_replica)->monitor(shared_from_this(), *attribute, false, codec);
    if (AttributeMonitor* monitor = attributes.peekObjectByLocalId(attribute))
        monitor->asSimpleMonitor()->attributeChanged();
}

void NodeMonitor::childNodeAdded(Element* child, bool introduce)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto& nodes = m_replica.objectMap().nodes;
    if (nodes.findObjectByLocalId(child->id()))
        return;
    auto monitor = std::make_shared<NodeMonitor>(m_replica, child->guid(), child->name());
    monitor->monitor(*child, introduce);
    nodes.addItemByLocalId(child->id(), monitor);
}

void NodeMonitor::distribute()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_replica.localNodeIntroduce(shared_from_this());
    if (!m_element)
        return;
    // The node's own attributes first, then the child elements.
    for (Ostrel::Attribute* attribute : m_element->attributes()) {
        if (dynamic_cast<Element*>(attribute))
            continue;
        if (const std::shared_ptr<AttributeMonitor> monitor = m_replica.objectMap().attributes.findObjectByLocalId(attribute))
            monitor->distribute();
    }
    auto& nodes = m_replica.objectMap().nodes;
    for (Ostrel::Attribute* attribute : m_element->attributes()) {
        auto* child = dynamic_cast<Element*>(attribute);
        if (!child)
            continue;
        if (const std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByLocalId(child->id())) {
            monitor->distribute();
        } else {
            auto fresh = std::make_shared<NodeMonitor>(m_replica, child->guid(), child->name());
            fresh->monitor(*child, true);
            nodes.addItemByLocalId(child->id(), fresh);
        }
    }
}

void NodeMonitor::hostChanged()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_element)
        return;
    const int64_t newHostId = hostIdOf(*m_element);
    if (newHostId == m_hostId)
        return;
    m_replica.documentMonitor().raiseNodeReparented(*m_element, m_hostId);
    if (m_replica.isCaptureLive() && !m_applyingRemoteChange)
        m_replica.localNodeHostChanged(shared_from_this(), newHostId);
    m_hostId = newHostId;
}

void NodeMonitor::markSubtreeDeletedWithHost(const Element& element)
{
    for (Ostrel::Attribute* attribute : element.attributes()) {
        const auto* child = dynamic_cast<const Element*>(attribute);
        if (!child)
            continue;
        if (const std::shared_ptr<NodeMonitor> monitor = m_replica.objectMap().nodes.findObjectByLocalId(child->id()))
            monitor->m_deletedWithHost = true;
        markSubtreeDeletedWithHost(*child);
    }
}

void NodeMonitor::nodeDeleted()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The server deletes a subtree with its top: the one deletion of this node covers its descendants,
    // which the platform deletes after this call.
    if (m_element)
        markSubtreeDeletedWithHost(*m_element);
    const bool deletedWithHost = m_deletedWithHost;
    if (m_element)
        m_transactionEnds->clearTransactionEndCallback(m_element, 0);
    m_element = nullptr;
    m_deleteListener = -1;
    m_attributeAddedListener = -1;
    if (m_replica.serverRemovalDepth() <= 0 && m_deleteReason == 0)
        m_replica.addDeletedNodeId(m_guid);
    std::shared_ptr<NodeMonitor> self = shared_from_this();
    // A deletion the server asked for, or one covered by the host's, only drops the wire-id links; a local
    // one goes to the server, which drops them too. While capture is closed nothing is sent, the links stay.
    if (m_replica.serverRemovalDepth() > 0 || deletedWithHost)
        m_replica.eraseAllLinks(self);
    else if (m_replica.isCaptureLive() && !m_applyingRemoteChange)
        m_replica.localNodeDeleted(self);
    m_replica.objectMap().nodes.eraseByLocalId(m_localId);

    if (const std::optional<std::type_index> type = elementType(m_replica.elementFactory().get(), m_typeName))
        m_replica.documentMonitor().raiseNodeDeleted(*type, m_name, m_hostId);
    else
        Ferrow::Trace::error("NodeMonitor # Failed to find typeid for \"%s\"", m_typeName.constData());

    // Released later, never inside the element's destruction that called this.
    if (const std::shared_ptr<MainThreadExecutor>& executor = m_replica.mainThreadExecutor())
        executor->add([keep = std::move(self)] {});
    else
        QTimer::singleShot(10, [keep = std::move(self)] {});
}

void NodeMonitor::deleteNode(uint32_t reason)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_deleteReason = reason;
    Element* element = std::exchange(m_element, nullptr);
    if (!element)
        return;
    m_element = element;
    m_applyingRemoteChange = true;
    m_replica.raiseServerRemovalDepth();
    delete element;
    m_replica.lowerServerRemovalDepth();
    m_element = nullptr;
    m_applyingRemoteChange = false;
}

} // namespace Korrin
