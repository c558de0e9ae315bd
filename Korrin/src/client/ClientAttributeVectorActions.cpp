/*
 * Applies the server's vector attribute messages to the client's replica. A full introduction
 * finds the attribute by node read id and name and binds the message's wire id to its vector
 * monitor. The element and whole-list changes start from the wire id alone, so they act only on an
 * attribute whose read id is already bound. What the actions share is the replica's object map,
 * whose entries hold the monitors between messages.
 */
#include "client/ClientAttributeVectorActions_p.h"

#include "client/AttributeMonitorVectorContainer.h"
#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"

#include "ferrow/Trace.h"

namespace Korrin {

namespace {

// The vector monitor bound to the attribute's read id; null, silently, when the id is unbound, and null
// with the action's error line when the attribute is watched as a scalar.
AttributeMonitorVectorContainer* vectorMonitorOf(DocumentConnectionInternal& replica, uint32_t wireId,
                                                 const char* wrongTypeText)
{
    // The search may make the monitor, when the attribute is watched without one. The local
    // reference ends with this function, so the returned pointer rests on the map entry's own
    // reference and must not be kept past that entry's removal.
    const std::shared_ptr<AttributeMonitor> monitor = replica.objectMap().attributes.findObjectByReadId(wireId);
    if (!monitor)
        return nullptr;
    AttributeMonitorVectorContainer* vector = monitor->asVectorContainerMonitor();
    if (!vector)
        Ferrow::Trace::error(wrongTypeText, wireId);
    return vector;
}

} // namespace

// Node monitor, element and attribute are looked up in turn before any id is bound, so a message
// that names something unknown leaves a warning and no binding.
void ClientActionAttributeVectorIntroduceFull::performDocumentSync(DocumentConnectionInternal& replica)
{
    const std::shared_ptr<NodeMonitor> nodeMonitor = replica.objectMap().nodes.findObjectByReadId(m_message.nodeWireId);
    if (!nodeMonitor) {
        Ferrow::Trace::warning("ClientActionAttributeVectorIntroduceFull::performDocumentSync # Could not find monitor for %u in %p",
                               m_message.nodeWireId, static_cast<void*>(&replica));
        return;
    }
    Element* node = nodeMonitor->element();
    if (!node) {
        Ferrow::Trace::warning("ClientActionAttributeVectorIntroduceFull::performDocumentSync # Node is null for %u in %p",
                               m_message.nodeWireId, static_cast<void*>(&replica));
        return;
    }
    Ostrel::Attribute* attribute = node->attribute(m_message.name);
    if (!attribute) {
        Ferrow::Trace::warning("ClientActionAttributeVectorIntroduceFull::performDocumentSync # Could not find attribute %s",
                               m_message.name.constData());
        return;
    }
    auto& attributes = replica.objectMap().attributes;
    // An attribute watched without a monitor gets one from this search, so the code after this
    // branch runs only when the map can supply none.
    if (const std::shared_ptr<AttributeMonitor> existing = attributes.findObjectByLocalId(attribute)) {
        // Binding comes before the values: when the read id already leads to another monitor this
        // throws and the elements stay as they were. A scalar monitor gets the id too but takes no
        // elements.
        attributes.addItemByReadId(m_message.wireId, attribute, existing);
        if (AttributeMonitorVectorContainer* vector = existing->asVectorContainerMonitor())
            vector->setValues(m_message.elements, m_message.elementCount);
        return;
    }
    auto monitor = std::make_shared<AttributeMonitorVectorContainer>(replica);
    // Stores the new monitor in the attribute's entry as well as binding the id. A conflict throws
    // here, before the monitor has begun to watch the attribute.
    attributes.addItemByReadId(m_message.wireId, attribute, monitor);
    // Watching comes before setValues because a link without an attribute drops a received set.
    // The false keeps the client from introducing the vector back to the server.
    monitor->monitor(*attribute, false);
    monitor->setValues(m_message.elements, m_message.elementCount);
}

void ClientActionAttributeVectorIntroduceOnlyId::performDocumentSync(DocumentConnectionInternal&)
{
    Ferrow::Trace::error("ClientActionAttributeVectorIntroduceOnlyId::performDocumentSync # NOT IMPLEMENTED \u2014 "
                         "skipping sync. This needs implementation.");
}

void ClientActionAttributeVectorElementInsert::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (AttributeMonitorVectorContainer* vector = vectorMonitorOf(
            replica, m_message.wireId,
            "ClientActionAttributeVectorElementInsert::performDocumentSync # Wrong type for attribute %u \u2014 expected vector container"))
        vector->elementInsert(int(m_message.index), m_message.value);
}

void ClientActionAttributeVectorElementChange::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (AttributeMonitorVectorContainer* vector = vectorMonitorOf(
            replica, m_message.wireId,
            "ClientActionAttributeVectorElementChange::performDocumentSync # Wrong type for attribute %u \u2014 expected vector container"))
        vector->elementChange(int(m_message.index), m_message.value);
}

// Replaces the whole list but, unlike the full introduction, binds nothing: an unbound wire id
// ends here without a log line.
void ClientActionAttributeVectorChange::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (AttributeMonitorVectorContainer* vector = vectorMonitorOf(
            replica, m_message.wireId,
            "ClientActionAttributeVectorChange::performDocumentSync # Wrong type for attribute %u \u2014 expected vector container"))
        vector->setValues(m_message.elements, m_message.elementCount);
}

void ClientActionAttributeVectorElementErase::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (AttributeMonitorVectorContainer* vector = vectorMonitorOf(
            replica, m_message.wireId,
            "ClientActionAttributeVectorElementErase::performDocumentSync # Wrong type for attribute %u \u2014 expected vector container"))
        vector->elementErase(int(m_message.index));
}

// Each constant must stand with the class that takes its message: ELEMENT_CHANGED concerns one
// element, CHANGE the whole list.
void registerClientAttributeVectorActions(ActionFactoryT<ClientNodeSyncAction>& factory)
{
    factory.addFactory<ClientActionAttributeVectorIntroduceFull>(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL);
    factory.addFactory<ClientActionAttributeVectorElementInsert>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT);
    factory.addFactory<ClientActionAttributeVectorElementChange>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED);
    factory.addFactory<ClientActionAttributeVectorChange>(MESSAGE_ATTRIBUTE_VECTOR_CHANGE);
    factory.addFactory<ClientActionAttributeVectorElementErase>(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED);
}

} // namespace Korrin
