#include "client/NodeMonitor.h"

#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"

#include <utility>

namespace Korrin {

NodeMonitor::NodeMonitor(DocumentConnectionInternal& replica, QByteArray guid, QByteArray name)
    : m_replica(replica)
    , m_guid(std::move(guid))
    , m_name(std::move(name))
{
}

NodeMonitor::~NodeMonitor()
{
    if (m_element && m_deleteListener >= 0)
        m_element->removeListener(m_deleteListener);
}

void NodeMonitor::monitor(Element* element)
{
    m_element = element;
    if (!element)
        return;
    element->setGuid(m_guid);
    m_localId = element->id();
    const std::weak_ptr<NodeMonitor> weak = weak_from_this();
    m_deleteListener = element->addListener(
        [weak](Ostrel::Attribute*, int) {
            if (const auto self = weak.lock())
                self->elementDeleted();
        },
        Ostrel::Attribute::ROLE_DELETE);
}

void NodeMonitor::elementDeleted()
{
    // The element's wire-id links go with it; the server hears of the deletion only through its own message.
    const std::shared_ptr<NodeMonitor> keep = shared_from_this();
    m_element = nullptr;
    m_deleteListener = -1;
    m_replica.objectMap().nodes.eraseByLocalId(m_localId);
}

void NodeMonitor::deleteNode(uint32_t)
{
    Element* element = std::exchange(m_element, nullptr);
    if (!element)
        return;
    m_applyingRemoteChange = true;
    m_replica.raiseServerRemovalDepth();
    delete element;
    m_replica.lowerServerRemovalDepth();
    m_applyingRemoteChange = false;
}

} // namespace Korrin
