#include "client/ClientAttributeActions_p.h"

#include "client/AttributeMonitorSimple.h"
#include "client/ClientAttributeActionsValidator.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"

#include "ferrow/StringUtils.h"
#include "ferrow/Trace.h"
#include "ostrel/Attribute.h"

#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace Korrin {

namespace {

// The node monitor the server knows under this id, when it still watches an element.
std::shared_ptr<NodeMonitor> nodeMonitorByReadId(DocumentConnectionInternal& replica, uint32_t readId)
{
    return replica.objectMap().nodes.findObjectByReadId(readId);
}

std::shared_ptr<AttributeMonitor> attributeMonitorByReadId(DocumentConnectionInternal& replica, uint32_t readId)
{
    return replica.objectMap().attributes.findObjectByReadId(readId);
}

// Writes the server's value into an attribute watched without a monitor, as its monitor's setValue would,
// making none; false when the attribute's entry has a monitor or no complete codec, so that a monitor
// takes the value. The entry is not used once the value is written.
bool setValueWithoutMonitor(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute,
                            const ClientAttributeMap::Entry& entry, const QByteArray& value)
{
    if (entry.object || !entry.codec || !entry.codec->isComplete())
        return false;
    AttributeMonitorSimple::setValueWithoutMonitor(replica, attribute, *entry.codec, value);
    return true;
}

// A value received inside a transaction goes back to the server as this client's, from a monitor made for it.
void distributeReceived(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute)
{
    auto& attributes = replica.objectMap().attributes;
    if (const std::shared_ptr<AttributeMonitor> monitor = attributes.findObjectByLocalId(&attribute))
        monitor->distribute();
}

bool isClientState(const DocumentConnectionInternal& replica)
{
    return replica.documentInfo() && replica.documentInfo()->documentType() == "client-state";
}

} // namespace

void ClientActionAttributeSimpleIntroduce::performDocumentSync(DocumentConnectionInternal& replica)
{
    const std::shared_ptr<NodeMonitor> nodeMonitor = nodeMonitorByReadId(replica, m_message.nodeWireId);
    if (!nodeMonitor) {
        Ferrow::Trace::warning("ClientActionAttributeSimpleIntroduce::performDocumentSync # Could not find monitor for "
                               "%u -> %s in %p",
                               m_message.nodeWireId, m_message.name.constData(), static_cast<const void*>(&replica));
        return;
    }
    Element* node = nodeMonitor->element();
    if (!node) {
        Ferrow::Trace::warning("ClientActionAttributeSimpleIntroduce::performDocumentSync # Node is null for %u in %p",
                               m_message.nodeWireId, static_cast<const void*>(&replica));
        return;
    }
    Ostrel::Attribute* attribute = node->attribute(m_message.name);
    if (!attribute) {
        Ferrow::Trace::warning("ClientActionAttributeSimpleIntroduce::performDocumentSync # Could not find attribute %s::%s",
                               Ferrow::StringUtils::demangle(typeid(*node)).constData(), m_message.name.constData());
        return;
    }
    auto& attributes = replica.objectMap().attributes;
    if (const ClientAttributeMap::Entry* entry = attributes.entryByLocalId(attribute); entry && !entry->object) {
        // Binding the id of an attribute already in the map moves no entry.
        attributes.addReadIdByLocalId(m_message.wireId, attribute);
        if (setValueWithoutMonitor(replica, *attribute, *entry, m_message.value)) {
            if (m_inTransaction)
                distributeReceived(replica, *attribute);
            return;
        }
    }
    AttributeMonitorSimple* simple = nullptr;
    if (const std::shared_ptr<AttributeMonitor> existing = attributes.findObjectByLocalId(attribute)) {
        attributes.addItemByReadId(m_message.wireId, attribute, existing);
        simple = existing->asSimpleMonitor();
        if (!simple)
            return;
    } else {
        auto fresh = std::make_shared<AttributeMonitorSimple>(replica);
        attributes.addItemByReadId(m_message.wireId, attribute, fresh);
        fresh->monitor(nodeMonitor, *attribute, false);
        simple = fresh.get();
    }
    simple->setValue(m_message.value);
    if (m_inTransaction)
        simple->distribute();
}

bool ClientActionAttributeSimpleIntroduce::affects(DocumentConnectionInternal& replica,
                                                   AttributeMonitorSimple& monitor) const
{
    const std::shared_ptr<NodeMonitor> nodeMonitor = nodeMonitorByReadId(replica, m_message.nodeWireId);
    Element* node = nodeMonitor ? nodeMonitor->element() : nullptr;
    return node && node->attribute(m_message.name) == monitor.attribute() && monitor.attribute();
}

void ClientActionAttributeSimpleIntroduce::validate(DocumentConnectionInternal& replica, ClientTransactionState&)
{
    if (!isClientState(replica))
        return;
    const std::shared_ptr<NodeMonitor> nodeMonitor = nodeMonitorByReadId(replica, m_message.nodeWireId);
    if (!nodeMonitor)
        throw std::runtime_error("ClientActionAttributeSimpleIntroduce::validate # Missing node monitor");
    if (!nodeMonitor->element())
        throw std::runtime_error("ClientActionAttributeSimpleIntroduce::validate # Nullptr node");
    const std::shared_ptr<ConnectionManagerInternal> manager = replica.connectionManagerInternal();
    const std::shared_ptr<ClientAttributeActionsValidator> validator =
        manager ? manager->attributeActionsValidator() : nullptr;
    if (!validator)
        throw std::runtime_error("ClientActionAttributeSimpleIntroduce::validate # Nullptr validator");
    validator->validateAttributeSimpleIntroduce(nodeMonitor->element(), m_message.name, m_message.value);
}

void ClientActionAttributeSimpleIntroduce::performInTransaction(DocumentConnectionInternal& replica,
                                                                ClientTransactionState&)
{
    m_inTransaction = true;
    performDocumentSync(replica);
}

void ClientActionAttributeIntroduceOnlyId::performDocumentSync(DocumentConnectionInternal& replica)
{
    const std::shared_ptr<NodeMonitor> nodeMonitor = nodeMonitorByReadId(replica, m_message.nodeWireId);
    if (!nodeMonitor) {
        Ferrow::Trace::warning("ClientActionAttributeIntroduceOnlyId::performDocumentSync # Could not find monitor for "
                               "%u -> %s in %p (#2)",
                               m_message.nodeWireId, m_message.name.constData(), static_cast<const void*>(&replica));
        return;
    }
    Element* node = nodeMonitor->element();
    if (!node) {
        Ferrow::Trace::warning("ClientActionAttributeIntroduceOnlyId::performDocumentSync # Node is null for %u in %p",
                               m_message.nodeWireId, static_cast<const void*>(&replica));
        return;
    }
    Ostrel::Attribute* attribute = node->attribute(m_message.name);
    if (!attribute) {
        Ferrow::Trace::warning("ClientActionAttributeIntroduceOnlyId::performDocumentSync # Could not find attribute %s",
                               m_message.name.constData());
        return;
    }
    auto& attributes = replica.objectMap().attributes;
    if (const std::shared_ptr<AttributeMonitor> existing = attributes.findObjectByLocalId(attribute))
        attributes.addItemByReadId(m_message.wireId, attribute, existing);
    else
        Ferrow::Trace::error("ClientActionAttributeIntroduceOnlyId::performDocumentSync # No attribute %s in %s",
                             m_message.name.constData(), typeid(*node).name());
}

void ClientActionAttributeSimpleChange::performDocumentSync(DocumentConnectionInternal& replica)
{
    auto& attributes = replica.objectMap().attributes;
    const ClientAttributeMap::Item* item = attributes.itemByReadId(m_message.wireId);
    if (!item)
        return;
    auto& attribute = const_cast<Ostrel::Attribute&>(*item->first);
    if (setValueWithoutMonitor(replica, attribute, item->second, m_message.value)) {
        if (m_inTransaction)
            distributeReceived(replica, attribute);
        return;
    }
    // Held here: applying the value may change the map.
    const std::shared_ptr<AttributeMonitor> monitor =
        item->second.object ? item->second.object : attributes.findObjectByLocalId(&attribute);
    if (!monitor)
        return;
    AttributeMonitorSimple* simple = monitor->asSimpleMonitor();
    if (!simple) {
        Ferrow::Trace::fatal("ClientActionAttributeSimpleChange::performDocumentSync # Wrong type");
        return;
    }
    simple->setValue(m_message.value);
    if (m_inTransaction)
        simple->distribute();
}

bool ClientActionAttributeSimpleChange::affects(DocumentConnectionInternal& replica,
                                                AttributeMonitorSimple& monitor) const
{
    // By the attribute, so that asking makes no monitor for an attribute watched without one.
    auto& attributes = replica.objectMap().attributes;
    const ClientAttributeMap::Key attribute = attributes.attributeByReadId(m_message.wireId);
    return attribute && attributes.peekObjectByLocalId(attribute) == &monitor;
}

void ClientActionAttributeSimpleChange::validate(DocumentConnectionInternal& replica, ClientTransactionState&)
{
    if (!isClientState(replica))
        return;
    const std::shared_ptr<AttributeMonitor> monitor = attributeMonitorByReadId(replica, m_message.wireId);
    if (!monitor)
        throw std::runtime_error("ClientActionAttributeSimpleChange::validate # Missing attribute monitor");
    if (!monitor->asSimpleMonitor())
        throw std::runtime_error("ClientActionAttributeSimpleChange::validate # Wrong type");
    if (!monitor->attribute())
        throw std::runtime_error("ClientActionAttributeSimpleChange::validate # Nullptr attribute");
    const std::shared_ptr<ConnectionManagerInternal> manager = replica.connectionManagerInternal();
    const std::shared_ptr<ClientAttributeActionsValidator> validator =
        manager ? manager->attributeActionsValidator() : nullptr;
    if (!validator)
        throw std::runtime_error("ClientActionAttributeSimpleChange::validate # Nullptr validator");
    validator->validateAttributeSimpleChange(monitor->attribute()->host(), monitor->attribute()->name(),
                                             m_message.value);
}

void ClientActionAttributeSimpleChange::performInTransaction(DocumentConnectionInternal& replica,
                                                             ClientTransactionState&)
{
    m_inTransaction = true;
    performDocumentSync(replica);
}

void ClientActionAttributeLock::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (const std::shared_ptr<AttributeMonitor> monitor = attributeMonitorByReadId(replica, m_message.wireId))
        monitor->setLockStatus(m_message.connectionId == replica.connectionId() ? LockedByMe : LockedByOther);
}

void ClientActionAttributeUnlock::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (const std::shared_ptr<AttributeMonitor> monitor = attributeMonitorByReadId(replica, m_message.wireId))
        monitor->setLockStatus(Unlocked);
}

void registerClientAttributeActions(ActionFactoryT<ClientNodeSyncAction>& factory)
{
    factory.addFactory<ClientActionAttributeSimpleIntroduce>(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE);
    factory.addFactory<ClientActionAttributeIntroduceOnlyId>(MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID);
    factory.addFactory<ClientActionAttributeSimpleChange>(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE);
    factory.addFactory<ClientActionAttributeLock>(MESSAGE_ATTRIBUTE_LOCK);
    factory.addFactory<ClientActionAttributeUnlock>(MESSAGE_ATTRIBUTE_UNLOCK);
}

} // namespace Korrin
