// The replica's capture of local vector changes: introductions with every element, and the element and
// whole-vector messages of a vector the server knows.
#include "client/DocumentConnectionInternal.h"

#include "client/AttributeMonitorVectorContainer.h"
#include "client/NodeMonitor.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"

#include "ferrow/Trace.h"

namespace Korrin {

namespace {

enum class ElementChange { Inserted, Changed, Erased };

// Builds the message for one element. An erasure carries no value, so the element argument is not
// read for it.
std::shared_ptr<MessageObject> elementMessage(ElementChange change, uint32_t writeId, uint64_t index,
                                              const QByteArray& element)
{
    if (change == ElementChange::Erased) {
        auto message = std::make_shared<MessageAttributeVectorElementErased>();
        message->wireId = writeId;
        message->index = uint32_t(index);
        return message;
    }
    // Insert and change messages share a base type, so their fields are filled in once below.
    std::shared_ptr<MessageAttributeVectorElement> message;
    if (change == ElementChange::Inserted)
        message = std::make_shared<MessageAttributeVectorElementInsert>();
    else
        message = std::make_shared<MessageAttributeVectorElementChanged>();
    message->wireId = writeId;
    message->index = uint32_t(index);
    message->value = element;
    return message;
}

} // namespace

// Sends elements and count just as given, so count has to match the number of elements encoded in
// the bytes.
bool DocumentConnectionInternal::localVectorIntroduce(const std::shared_ptr<AttributeMonitorVectorContainer>& monitor,
                                                      const QByteArray& elements, uint32_t count)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!monitor || !monitor->attribute())
        return false;
    // A host without a write id is introduced first, even while it applies a remote change. If
    // that fails, no id is allocated for the vector.
    const uint32_t hostWriteId = attributeHostWriteId(
        *monitor, "DocumentConnectionInternal::localVectorIntroduce # Host monitor is missing", Ferrow::Trace::Fatal,
        false);
    if (hostWriteId == 0)
        return false;
    // Every introduction takes a fresh write id: the server makes the vector anew from it.
    const uint32_t writeId = m_objectMap.allocateWriteId();
    // Registered before sending, so the next element change finds an id for the attribute and can
    // send just that element.
    m_objectMap.attributes.addItemByWriteId(writeId, monitor->attribute(), monitor);
    auto message = std::make_shared<MessageAttributeVectorIntroduceFull>();
    message->nodeWireId = hostWriteId;
    message->wireId = writeId;
    message->typeId = monitor->typeId();
    message->name = monitor->attributeName();
    message->elementCount = count;
    message->elements = elements;
    sendMessage(std::move(message));
    return true;
}

// Takes the vector's present contents from the monitor, for callers such as sendElementChange that
// hold only a single element.
bool DocumentConnectionInternal::localVectorIntroduce(const std::shared_ptr<AttributeMonitorVectorContainer>& monitor)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!monitor)
        return false;
    QByteArray elements;
    unsigned int count = 0;
    monitor->getValues(elements, count);
    return localVectorIntroduce(monitor, elements, count);
}

// Replaces the whole contents on the server. If the vector has no write id yet, the introduction
// carries the same elements and count, so no change message follows it.
void DocumentConnectionInternal::localVectorChanged(AttributeMonitorVectorContainer& monitor, const QByteArray& elements,
                                                    uint32_t count)
{
    FERROW_ASSERT_MAIN_THREAD();
    const uint32_t writeId = m_objectMap.attributes.writeIdByLocalId(monitor.attribute());
    if (writeId == 0) {
        localVectorIntroduce(monitor.shared_from_this(), elements, count);
        return;
    }
    auto message = std::make_shared<MessageAttributeVectorChanged>();
    message->wireId = writeId;
    message->elementCount = count;
    message->elements = elements;
    sendMessage(std::move(message));
}

namespace {

// The element message of a known vector; on an unknown one the whole vector instead (introduceInFull) or
// the attribute's id and then the element message.
template <typename Replica, typename Send>
void sendElementChange(Replica& replica, AttributeMonitorVectorContainer& monitor, bool introduceInFull, Send send)
{
    // Looks up the id here and hands it to send, because for an unknown vector it exists only
    // after the introduction.
    auto& attributes = replica.objectMap().attributes;
    uint32_t writeId = attributes.writeIdByLocalId(monitor.attribute());
    if (writeId == 0) {
        if (introduceInFull) {
            // Nothing is sent for the single change afterwards, so the monitor's values must
            // already include it when this runs. Sending the element as well would apply an
            // insertion twice.
            replica.localVectorIntroduce(monitor.shared_from_this());
            return;
        }
        // Without an id the element message could not name its vector, so a failed introduction
        // drops the change.
        if (!replica.localAttributeIntroduceOnlyId(monitor.shared_from_this()))
            return;
        // The introduction returns only a bool, so the new id has to be looked up again.
        writeId = attributes.writeIdByLocalId(monitor.attribute());
    }
    send(writeId);
}

} // namespace

// For an insert at index 2 into a vector with write id 7, one message goes out with wire id 7 and
// index 2. If the vector has no id, fullIntroduce true sends the whole vector alone, and false
// sends an introduction without values and then the insert under the new id.
void DocumentConnectionInternal::localVectorElementInserted(AttributeMonitorVectorContainer& monitor, uint64_t index,
                                                            const QByteArray& element, bool fullIntroduce)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The lambda may capture by reference because sendElementChange calls it before returning, at
    // most once, and does not keep it.
    sendElementChange(*this, monitor, fullIntroduce, [&](uint32_t writeId) {
        sendMessage(elementMessage(ElementChange::Inserted, writeId, index, element));
    });
}

// Takes the same path as an insertion. Only the message type differs, and the element passed is
// the new value at that index.
void DocumentConnectionInternal::localVectorElementChanged(AttributeMonitorVectorContainer& monitor, uint64_t index,
                                                           const QByteArray& element, bool fullIntroduce)
{
    FERROW_ASSERT_MAIN_THREAD();
    sendElementChange(*this, monitor, fullIntroduce, [&](uint32_t writeId) {
        sendMessage(elementMessage(ElementChange::Changed, writeId, index, element));
    });
}

// When the vector is unknown and fullIntroduce is true, the erasure itself is never sent. The
// server gets the vector as it stands, so the element must already be gone from the monitor's
// values.
void DocumentConnectionInternal::localVectorElementErased(AttributeMonitorVectorContainer& monitor, uint64_t index,
                                                          bool fullIntroduce)
{
    FERROW_ASSERT_MAIN_THREAD();
    sendElementChange(*this, monitor, fullIntroduce, [&](uint32_t writeId) {
        // The empty array only fills the parameter, as elementMessage returns for an erasure
        // before it would use the value.
        sendMessage(elementMessage(ElementChange::Erased, writeId, index, QByteArray()));
    });
}

} // namespace Korrin
