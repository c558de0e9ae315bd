/*
 * Sends local attribute introductions and simple value changes as messages that name the attribute
 * by a write id. An attribute's message also needs its host node's write id, so each introduction
 * first asks attributeHostWriteId, which introduces the host through localNodeIntroduce when it
 * has no id yet. Only then does attributeWriteId look up or allocate the attribute's own id, and
 * the message goes out. A simple change skips all this once the attribute has an id. The ids live
 * in the shared m_objectMap, and the methods that use it expect the main thread.
 */
#include "client/DocumentConnectionInternal.h"

#include "client/AttributeMonitorSimple.h"
#include "client/NodeMonitor.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"

#include "ferrow/Trace.h"

namespace Korrin {

// Returns 0 when no id can be had, and the callers then send nothing. The caller picks how loudly
// a missing host is reported.
uint32_t DocumentConnectionInternal::attributeHostWriteId(const AttributeMonitor& monitor, const char* missingHostText,
                                                          Ferrow::Trace::Severity severity,
                                                          bool refuseWhileApplyingRemote)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto& nodes = m_objectMap.nodes;
    if (const uint32_t writeId = nodes.writeIdByLocalId(monitor.hostId()))
        return writeId;
    const std::shared_ptr<NodeMonitor> host = nodes.findObjectByLocalId(monitor.hostId());
    if (!host) {
        if (severity == Ferrow::Trace::Fatal)
            Ferrow::Trace::fatal("%s", missingHostText);
        else
            Ferrow::Trace::error("%s", missingHostText);
        return 0;
    }
    // Reached only for a host without a write id. A host that already has one was returned above,
    // even while it applies a remote change.
    if (refuseWhileApplyingRemote && host->isApplyingRemoteChange())
        return 0;
    if (!localNodeIntroduce(host))
        return 0;
    // localNodeIntroduce returns only a bool, so the id it registered is read back from the map.
    return nodes.writeIdByLocalId(monitor.hostId());
}

namespace {

// The attribute's write id, allocated when it has none yet.
uint32_t attributeWriteId(ClientDocumentObjectMap& map, const std::shared_ptr<AttributeMonitor>& monitor)
{
    // The attribute itself is the local key here, which is why the callers turn away a monitor
    // without one.
    map.attributes.addItemByLocalId(monitor->attribute(), monitor);
    // A repeated introduction reuses the id, unlike localVectorIntroduce, which allocates a new
    // one each time.
    if (const uint32_t writeId = map.attributes.writeIdByLocalId(monitor->attribute()))
        return writeId;
    const uint32_t writeId = map.allocateWriteId();
    map.attributes.addItemByWriteId(writeId, monitor->attribute(), monitor);
    return writeId;
}

} // namespace

bool DocumentConnectionInternal::localAttributeSimpleIntroduce(const std::shared_ptr<AttributeMonitorSimple>& monitor,
                                                               const QByteArray& value)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!isCaptureLive() || !monitor || !monitor->attribute())
        return false;
    // With the last argument true, a host that has no id and is applying a remote change makes
    // this return false with nothing sent.
    const uint32_t hostWriteId = attributeHostWriteId(
        *monitor, "DocumentConnectionInternal::localAttributeSimpleIntroduce # Host monitor is missing",
        Ferrow::Trace::Error, true);
    if (hostWriteId == 0)
        return false;
    auto message = std::make_shared<MessageAttributeSimpleIntroduce>();
    message->nodeWireId = hostWriteId;
    message->wireId = attributeWriteId(m_objectMap, monitor);
    message->typeId = monitor->typeId();
    message->name = monitor->attributeName();
    message->value = value;
    sendMessage(std::move(message));
    return true;
}

// Sends either a change or an introduction, never both. When sent is given, it is set on both
// paths and tells whether a message went out.
void DocumentConnectionInternal::localAttributeSimpleChanged(AttributeMonitorSimple& monitor, const QByteArray& value,
                                                             bool* sent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const uint32_t writeId = m_objectMap.attributes.writeIdByLocalId(monitor.attribute())) {
        auto message = std::make_shared<MessageAttributeSimpleChange>();
        message->wireId = writeId;
        message->value = value;
        sendMessage(std::move(message));
        if (sent)
            *sent = true;
        return;
    }
    // No id means the attribute was not introduced yet. The introduction carries the new value
    // itself, so no change message has to follow it.
    const bool introduced = localAttributeSimpleIntroduce(
        std::static_pointer_cast<AttributeMonitorSimple>(monitor.shared_from_this()), value);
    if (sent)
        *sent = introduced;
}

// Introduces the attribute without a value. sendElementChange uses this to get an id that the
// element message after it can name.
bool DocumentConnectionInternal::localAttributeIntroduceOnlyId(const std::shared_ptr<AttributeMonitor>& monitor)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!isCaptureLive() || !monitor || !monitor->attribute())
        return false;
    // Passing false lets a host be introduced even while it applies a remote change, unlike in
    // localAttributeSimpleIntroduce.
    const uint32_t hostWriteId = attributeHostWriteId(
        *monitor, "DocumentConnectionInternal::localAttributeSimpleIntroduce # Host monitor is missing",
        Ferrow::Trace::Fatal, false);
    if (hostWriteId == 0)
        return false;
    auto message = std::make_shared<MessageAttributeIntroduceOnlyId>();
    message->nodeWireId = hostWriteId;
    message->wireId = attributeWriteId(m_objectMap, monitor);
    message->typeId = monitor->typeId();
    message->name = monitor->attributeName();
    sendMessage(std::move(message));
    return true;
}

void DocumentConnectionInternal::localAttributeIntroduce(const std::shared_ptr<AttributeMonitor>& monitor)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A null monitor fails both tests and ends in the fatal trace. A simple attribute is
    // introduced with the last value its monitor holds.
    if (AttributeMonitorSimple* simple = monitor ? monitor->asSimpleMonitor() : nullptr)
        localAttributeSimpleIntroduce(std::static_pointer_cast<AttributeMonitorSimple>(monitor), simple->lastValue());
    else if (monitor && monitor->asVectorContainerMonitor())
        // A container's distribution is its introduction with all its elements.
        monitor->distribute();
    else
        Ferrow::Trace::fatal("DocumentConnectionInternal::localAttributeIntroduce # Unknown type");
}

} // namespace Korrin
