/*
 * Reports local node creation, moves and deletion. localNodeIntroduce gives a node its write id
 * and first calls itself for a host that has none, so a host's message goes out before those of
 * its children. localNodeHostChanged relies on it to get ids for both the moved node and the new
 * host, while localNodeDeleted names the node by guid and needs no id. Each of them does nothing
 * unless isCaptureLive() holds, and they share the node map in m_objectMap.
 */
#include "client/DocumentConnectionInternal.h"

#include "client/Element.h"
#include "client/ElementFactory.h"
#include "client/NodeMonitor.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"

#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The host the monitor recorded (a node transaction names it before the element is attached), else the
// element's current host.
int64_t hostLocalIdOf(const NodeMonitor& monitor)
{
    // A local id of 0 stands for no host, both in the monitor's record and in this function's
    // result.
    if (monitor.hostId() != 0)
        return monitor.hostId();
    const Element* element = monitor.element();
    const Ostrel::Node* host = element ? element->host() : nullptr;
    return host ? host->id() : 0;
}

} // namespace

// True means the node has a write id, whether from now or from an earlier call, and callers then
// read it from the map. For C under B under A, with only A known, the call for C first introduces
// B with A's id, then C with B's new id.
bool DocumentConnectionInternal::localNodeIntroduce(const std::shared_ptr<NodeMonitor>& monitor)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!isCaptureLive() || !monitor)
        return false;
    auto& nodes = m_objectMap.nodes;
    const int64_t localId = monitor->localId();
    ClientDocumentObjectMap::NodeMap::HolderPtr holder = nodes.holderByLocalId(localId);
    // A local id belongs to one monitor. Meeting a different one throws instead of rebinding the
    // id.
    if (holder && holder->object && holder->object != monitor)
        throw std::invalid_argument("addItemByLocalId");
    if (!holder || !holder->object)
        holder = nodes.addItemByLocalId(localId, monitor);
    // Already introduced, so nothing is sent twice. This also ends the climb through the hosts.
    if (holder->writeId != 0)
        return true;

    Element* element = monitor->element();
    auto message = std::make_shared<MessageNodeIntroduce>();
    // The null tests on element matter: without them, a monitor with no element would match a root
    // pointer that is itself null.
    if (element && element == m_documentRoot)
        message->type = MESSAGE_NODE_INTRODUCE_ROOT;
    else if (element && element == m_myTransientNode)
        message->type = MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE;
    else if (element && element == m_transientRoot)
        message->type = MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT;
    else
        message->type = MESSAGE_NODE_INTRODUCE;
    message->guid = monitor->guid();
    message->typeName = element && m_elementFactory ? m_elementFactory->typeNameOf(*element) : QByteArray();
    message->name = element ? element->name() : monitor->name();
    if (message->typeName.isEmpty())
        Ferrow::Trace::fatal("DocumentConnectionInternal::localNodeIntroduce # Node type is not known");

    // The three special types name no host, so they go out without this lookup.
    if (message->type == MESSAGE_NODE_INTRODUCE) {
        const int64_t hostLocalId = hostLocalIdOf(*monitor);
        // A node without a host is not sent and uses up no write id. Its monitor stays registered
        // by local id, so a later call can still introduce it.
        if (hostLocalId == 0)
            return false;
        uint32_t hostWriteId = nodes.writeIdByLocalId(hostLocalId);
        if (hostWriteId == 0) {
            const std::shared_ptr<NodeMonitor> host = nodes.findObjectByLocalId(hostLocalId);
            if (!host) {
                Ferrow::Trace::fatal("DocumentConnectionInternal::localNodeIntroduce # host cannot be found");
                return false;
            }
            if (!localNodeIntroduce(host))
                return false;
            hostWriteId = nodes.writeIdByLocalId(hostLocalId);
        }
        message->hostWireId = hostWriteId;
    }
    // Allocated only after the host has succeeded, so a failed introduction takes no id and the
    // host gets its id before the child.
    message->wireId = m_objectMap.allocateWriteId();
    nodes.addItemByWriteId(message->wireId, monitor->guid(), localId, monitor);
    sendMessage(std::move(message));
    return true;
}

bool DocumentConnectionInternal::localNodeHostChanged(const std::shared_ptr<NodeMonitor>& monitor,
                                                      int64_t newHostLocalId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!isCaptureLive() || !monitor)
        return false;
    // Nodes directly under the shared transient root never move.
    if (m_transientRoot && monitor->element() && monitor->element()->host() == m_transientRoot)
        return false;
    auto& nodes = m_objectMap.nodes;
    uint32_t writeId = nodes.writeIdByLocalId(monitor->localId());
    // A node that was never introduced is introduced first. The host change message still follows,
    // now with the id from that call.
    if (writeId == 0) {
        if (!localNodeIntroduce(monitor))
            return false;
        writeId = nodes.writeIdByLocalId(monitor->localId());
    }
    // A new host of 0 is sent as write id 0, meaning the node has no host now.
    uint32_t hostWriteId = newHostLocalId ? nodes.writeIdByLocalId(newHostLocalId) : 0;
    if (newHostLocalId != 0 && hostWriteId == 0) {
        if (const std::shared_ptr<NodeMonitor> host = nodes.findObjectByLocalId(newHostLocalId)) {
            if (!localNodeIntroduce(host))
                return false;
            hostWriteId = nodes.writeIdByLocalId(newHostLocalId);
        } else {
            Ferrow::Trace::fatal("DocumentConnectionInternal::localNodeHostChanged # The new host is not there yet");
        }
    }
    auto message = std::make_shared<MessageNodeHostChange>();
    message->hostWireId = hostWriteId;
    message->wireId = writeId;
    sendMessage(std::move(message));
    return true;
}

void DocumentConnectionInternal::localNodeDeleted(const std::shared_ptr<NodeMonitor>& monitor)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!isCaptureLive() || !monitor)
        return;
    auto message = std::make_shared<MessageNodeDeleteByGuid>();
    message->guid = monitor->guid();
    message->reason = MessageNodeDeleteByGuid::Deleted;
    sendMessage(std::move(message));
    // The links go last, after the message has taken the guid from the monitor.
    eraseAllLinks(monitor);
}

} // namespace Korrin
