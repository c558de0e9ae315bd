#include "client/ClientNodeActions_p.h"

#include "client/ClientRootInfoNode.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "client/NodeMonitor.h"

#include "protocol/MessageNodeRepeatHostQuery.h"

#include "ferrow/Trace.h"

#include <memory>
#include <utility>
#include <vector>

namespace Korrin {

namespace {

void stopConnection(DocumentConnectionInternal& replica, const QString& text)
{
    if (const auto connection = replica.clientToServerConnectionInternal())
        connection->stopAfterError(text);
}

// Asks the server for the current hosts of these nodes after a move that could not be applied.
void askForHosts(DocumentConnectionInternal& replica, QVector<QByteArray> guids)
{
    auto query = std::make_shared<MessageNodeRepeatHostQuery>();
    query->guids = std::move(guids);
    replica.sendMessage(std::move(query));
}

QByteArray typeNameOf(DocumentConnectionInternal& replica, const Element& element)
{
    const std::shared_ptr<ElementFactory>& factory = replica.elementFactory();
    return factory ? factory->typeNameOf(element) : QByteArray();
}

} // namespace

void ClientActionNodeIntroduceRoot::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (m_message.guid.isEmpty()) {
        stopConnection(replica, QStringLiteral("ClientActionNodeIntroduceRoot::performDocumentSync # Empty node guid"));
        return;
    }
    auto& nodes = replica.objectMap().nodes;
    const std::shared_ptr<ElementFactory>& factory = replica.elementFactory();
    if (Element* root = replica.documentRoot(); root && factory && factory->typeNameOf(*root) == m_message.typeName) {
        const std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByLocalId(root->id());
        if (monitor && monitor->guid() == m_message.guid) {
            nodes.addItemByReadId(m_message.wireId, m_message.guid, root->id(), monitor);
            return;
        }
        if (!monitor && replica.contentState() != DocumentConnectionInternal::ContentReceiving) {
            stopConnection(replica, QStringLiteral("ClientActionNodeIntroduceRoot::performDocumentSync # null monitor for %1")
                                        .arg(root->id()));
            return;
        }
    }
    Element* element = factory ? factory->createElement(m_message.typeName) : nullptr;
    if (!element) {
        stopConnection(replica, QStringLiteral("ClientActionNodeIntroduceRoot::performDocumentSync # Could not create "
                                               "root node with type \"%1\". This client cannot read documents from "
                                               "this server.")
                                    .arg(QString::fromUtf8(m_message.typeName)));
        return;
    }
    const auto monitor = std::make_shared<NodeMonitor>(replica, m_message.guid, m_message.name);
    element->setName(m_message.name);
    nodes.addItemByReadId(m_message.wireId, m_message.guid, element->id(), monitor);
    if (DocumentConnection* document = replica.documentConnection())
        new ClientRootInfoNode(*element, document->shared_from_this());
    monitor->monitor(element);
    replica.setDocumentRoot(element);
    replica.sendNewDocumentRootEvent();
}

void ClientActionNodeIntruceDocumentTransientRoot::performDocumentSync(DocumentConnectionInternal& replica)
{
    const std::shared_ptr<NodeMonitor> monitor = replica.transientRootMonitor();
    replica.objectMap().nodes.addItemByReadId(m_message.wireId, m_message.guid, monitor->element()->id(), monitor);
}

void ClientActionNodeIntroduce::performDocumentSync(DocumentConnectionInternal& replica)
{
    replica.noteIntroduced(m_message.guid);
    if (replica.hasNodeBeenDeleted(m_message.guid))
        return;
    auto& nodes = replica.objectMap().nodes;
    std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByGuid(m_message.guid);
    const std::shared_ptr<NodeMonitor> parent =
        m_message.hostWireId ? nodes.findObjectByReadId(m_message.hostWireId) : nullptr;
    Element* parentElement = parent ? parent->element() : nullptr;
    if (monitor) {
        if (monitor->element())
            nodes.addItemByReadId(m_message.wireId, m_message.guid, monitor->element()->id(), monitor);
    } else {
        if (parentElement) {
            if (auto* child = dynamic_cast<Element*>(parentElement->attribute(m_message.name))) {
                if (nodes.findObjectByLocalId(child->id())) {
                    Ferrow::Trace::warning("ClientActionNodeIntroduce::performDocumentSync # Removing old node %s",
                                           m_message.name.constData());
                    replica.raiseServerRemovalDepth();
                    delete child;
                    replica.lowerServerRemovalDepth();
                } else {
                    Ferrow::Trace::warning("ClientActionNodeIntroduce::performDocumentSync # Linking existing node %s",
                                           m_message.name.constData());
                    monitor = std::make_shared<NodeMonitor>(replica, m_message.guid, m_message.name);
                    nodes.addItemByReadId(m_message.wireId, m_message.guid, child->id(), monitor);
                    monitor->monitor(child);
                }
            }
        }
        if (!monitor) {
            // Without a host here (none named, or one this client has deleted since) nothing would own the node:
            // it is not in the server's tree as this replica holds it, so it is not made.
            if (!parentElement)
                return;
            const std::shared_ptr<ElementFactory>& factory = replica.elementFactory();
            Element* element = factory ? factory->createElement(m_message.typeName) : nullptr;
            if (!element) {
                Ferrow::Trace::warning("ClientActionNodeIntroduce::performDocumentSync # Skipping unknown node type "
                                       "\"%s\" (name \"%s\"). This client cannot represent it; the rest of the "
                                       "document is unaffected.",
                                       m_message.typeName.constData(), m_message.name.constData());
                return;
            }
            element->setName(m_message.name);
            monitor = std::make_shared<NodeMonitor>(replica, m_message.guid, m_message.name);
            nodes.addItemByReadId(m_message.wireId, m_message.guid, element->id(), monitor);
            monitor->setApplyingRemoteChange(true);
            if (parentElement)
                parentElement->addAttribute(element);
            monitor->monitor(element);
            monitor->setApplyingRemoteChange(false);
            return;
        }
    }
    monitor->setApplyingRemoteChange(true);
    Element* element = monitor->element();
    if (parent && element && element->host() != parentElement) {
        if (!parentElement) {
            Ferrow::Trace::warning("ClientActionNodeIntroduce::performDocumentSync # No parent node for %s %s %u",
                                   m_message.typeName.constData(), m_message.name.constData(), m_message.hostWireId);
        } else if (parentElement == element || parentElement->hasAncestor(element)) {
            Ferrow::Trace::warning(
                "ClientActionNodeIntroduce::performDocumentSync # Cannot reparent, due to circularity %s %s %u",
                m_message.typeName.constData(), m_message.name.constData(), m_message.hostWireId);
            askForHosts(replica, {m_message.guid, parent->guid()});
        } else if (!element->host() || replica.isReceivingRefetch()) {
            // A refetch's answer also moves a node the replica holds under another host.
            parentElement->addAttribute(element);
        }
    }
    monitor->setApplyingRemoteChange(false);
}

void ClientActionNodeHostChange::performDocumentSync(DocumentConnectionInternal& replica)
{
    auto& nodes = replica.objectMap().nodes;
    const std::shared_ptr<NodeMonitor> host = nodes.findObjectByReadId(m_message.hostWireId);
    const std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByReadId(m_message.wireId);
    if (!host || !monitor || !host->element() || !monitor->element())
        return;
    Element* hostElement = host->element();
    Element* element = monitor->element();
    monitor->setApplyingRemoteChange(true);
    if (hostElement == element || hostElement->hasAncestor(element)) {
        const QByteArray typeName = typeNameOf(replica, *element);
        Ferrow::Trace::warning("ClientActionNodeHostChange::performDocumentSync # Cannot reparent, due to circularity %s %s %u",
                               typeName.constData(), monitor->name().constData(), m_message.hostWireId);
        QVector<QByteArray> guids = {monitor->guid(), host->guid()};
        if (Ostrel::Node* current = element->host()) {
            if (const auto currentMonitor = nodes.findObjectByLocalId(current->id()))
                guids.append(currentMonitor->guid());
        }
        askForHosts(replica, std::move(guids));
    } else if (!hostElement->attribute(element->name())) {
        hostElement->addAttribute(element);
    }
    monitor->setApplyingRemoteChange(false);
}

void ClientActionNodeRepeatHostReply::performDocumentSync(DocumentConnectionInternal& replica)
{
    auto& nodes = replica.objectMap().nodes;
    std::vector<std::pair<std::shared_ptr<NodeMonitor>, std::shared_ptr<NodeMonitor>>> detached;
    for (const MessageNodeRepeatHostReply::Pair& pair : m_message.pairs) {
        const std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByGuid(pair.guid);
        if (!monitor || !monitor->element())
            continue;
        monitor->setApplyingRemoteChange(true);
        monitor->element()->removeHost();
        monitor->setApplyingRemoteChange(false);
        detached.emplace_back(pair.hostGuid.isEmpty() ? nullptr : nodes.findObjectByGuid(pair.hostGuid), monitor);
    }
    // Every node is off its old host before any is placed, so that a swap of two nodes is not circular.
    for (const auto& [host, monitor] : detached) {
        Element* element = monitor->element();
        Element* hostElement = host ? host->element() : nullptr;
        if (!hostElement || !element || hostElement == element || hostElement->hasAncestor(element))
            continue;
        monitor->setApplyingRemoteChange(true);
        hostElement->addAttribute(element);
        monitor->setApplyingRemoteChange(false);
    }
}

void ClientActionNodeDelete::performDocumentSync(DocumentConnectionInternal& replica)
{
    if (const auto monitor = replica.objectMap().nodes.findObjectByReadId(m_message.wireId)) {
        monitor->deleteNode(0);
        replica.eraseAllLinks(monitor);
    }
}

void ClientActionNodeDeleteByGuid::performDocumentSync(DocumentConnectionInternal& replica)
{
    const auto monitor = replica.objectMap().nodes.findObjectByGuid(m_message.guid);
    if (m_message.reason == MessageNodeDeleteByGuid::Deleted)
        replica.addDeletedNodeId(m_message.guid);
    if (monitor) {
        monitor->deleteNode(m_message.reason);
        replica.eraseAllLinks(monitor);
    }
}

void registerClientNodeActions(ActionFactoryT<ClientNodeSyncAction>& factory)
{
    factory.addFactory<ClientActionNodeIntroduceRoot>(MESSAGE_NODE_INTRODUCE_ROOT);
    factory.addFactory<ClientActionNodeIntruceDocumentTransientRoot>(MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT);
    factory.addFactory<ClientActionNodeIntroduce>(MESSAGE_NODE_INTRODUCE);
    factory.addFactory<ClientActionNodeHostChange>(MESSAGE_NODE_HOST_CHANGE);
    factory.addFactory<ClientActionNodeDelete>(MESSAGE_NODE_DELETE);
    factory.addFactory<ClientActionNodeDeleteByGuid>(MESSAGE_NODE_DELETE_BY_GUID);
    factory.addFactory<ClientActionNodeRepeatHostReply>(MESSAGE_NODE_REPEAT_HOST_REPLY);
}

} // namespace Korrin
