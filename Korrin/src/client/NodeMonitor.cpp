#include "client/NodeMonitor.h"

#include "client/ClientTransaction.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentMonitor.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"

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
    , m_guid(std::move(guid))
    , m_name(std::move(name))
{
    ++g_liveMonitors;
}

NodeMonitor::~NodeMonitor()
{
    if (m_element && m_deleteListener >= 0) {
        removeListeners();
        ClientTransaction::clearTransactionEndCallback(m_element, 0);
    }
    --g_liveMonitors;
}

int NodeMonitor::totalNodeMonitorCount()
{
    return g_liveMonitors.load();
}

void NodeMonitor::setGuid(const QByteArray& guid)
{
    m_guid = guid;
    if (m_element)
        m_element->setGuid(guid);
}

void NodeMonitor::removeListeners()
{
    m_element->removeListener(m_deleteListener);
    if (m_hostListener >= 0)
        m_element->removeListener(m_hostListener);
    if (m_attributeAddedListener >= 0)
        m_element->onAttributeAdded.removeListener(m_attributeAddedListener);
    m_deleteListener = m_hostListener = -1;
    m_attributeAddedListener = -1;
}

void NodeMonitor::monitor(Element* element)
{
    if (element)
        monitor(*element);
}

void NodeMonitor::monitor(Element& element, std::optional<int64_t> hostId)
{
    m_element = &element;
    m_localId = element.id();
    const std::shared_ptr<ElementFactory>& factory = m_replica.elementFactory();
    m_typeName = factory ? factory->typeNameOf(element) : QByteArray();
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

    const std::weak_ptr<NodeMonitor> weak = self;
    if (m_replica.isComplete()) {
        // Reported once the transaction that brings the node in has ended, or at once outside one.
        ClientTransaction::onTransactionEnd(&element, 0, [weak] {
            if (const auto monitor = weak.lock(); monitor && monitor->m_element)
                monitor->m_replica.documentMonitor().raiseNodeAdded(*monitor->m_element);
        });
    }
    m_deleteListener = element.addListener(
        [weak](Ostrel::Attribute*, int) {
            if (const auto monitor = weak.lock())
                monitor->nodeDeleted();
        },
        Ostrel::Attribute::ROLE_DELETE);
    if (!(element.flags() & Element::FLAG_IGNORE_HOST_CHANGES)) {
        m_hostListener = element.addListener(
            [weak](Ostrel::Attribute*, int) {
                if (const auto monitor = weak.lock())
                    monitor->hostChanged();
            },
            Ostrel::Attribute::ROLE_HOST);
    }
    m_attributeAddedListener = element.onAttributeAdded.addListener(weak, [weak](Ostrel::Attribute* attribute) {
        if (auto* child = dynamic_cast<Element*>(attribute)) {
            if (const auto monitor = weak.lock())
                monitor->childNodeAdded(child);
        }
    });
    for (Ostrel::Attribute* attribute : element.attributes()) {
        if (auto* child = dynamic_cast<Element*>(attribute))
            childNodeAdded(child);
    }
}

void NodeMonitor::childNodeAdded(Element* child)
{
    auto& nodes = m_replica.objectMap().nodes;
    if (nodes.findObjectByLocalId(child->id()))
        return;
    auto monitor = std::make_shared<NodeMonitor>(m_replica, child->guid(), child->name());
    monitor->monitor(*child);
    nodes.addItemByLocalId(child->id(), monitor);
}

void NodeMonitor::hostChanged()
{
    if (!m_element)
        return;
    const int64_t newHostId = hostIdOf(*m_element);
    if (newHostId == m_hostId)
        return;
    m_replica.documentMonitor().raiseNodeReparented(*m_element, m_hostId);
    m_hostId = newHostId;
}

void NodeMonitor::nodeDeleted()
{
    if (m_element)
        ClientTransaction::clearTransactionEndCallback(m_element, 0);
    m_element = nullptr;
    m_deleteListener = m_hostListener = -1;
    m_attributeAddedListener = -1;
    if (m_replica.serverRemovalDepth() <= 0 && m_deleteReason == 0)
        m_replica.addDeletedNodeId(m_guid);
    std::shared_ptr<NodeMonitor> self = shared_from_this();
    // The element's wire-id links go with it; a local deletion reaches the server through its own message.
    m_replica.eraseAllLinks(self);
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
