#include "RecordingDocumentSubscriber.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

namespace TestSupport {

namespace {

QByteArray nodeName(const std::shared_ptr<Korrin::ServerNode>& node)
{
    return node ? node->name : QByteArray("-");
}

QByteArray attributeName(const Korrin::ServerAttribute& attribute)
{
    return nodeName(attribute.parentNode()) + '.' + attribute.name();
}

} // namespace

RecordingDocumentSubscriber::~RecordingDocumentSubscriber()
{
    const std::map<const void*, DeleteListener> listeners = std::move(m_deleteListeners);
    for (const auto& [owner, listener] : listeners)
        listener(this);
}

void RecordingDocumentSubscriber::childNodeAdded(const std::shared_ptr<Korrin::ServerNode>& parent,
                                                 const std::shared_ptr<Korrin::ServerNode>& child)
{
    record("childNodeAdded " + nodeName(parent) + ' ' + nodeName(child));
}

void RecordingDocumentSubscriber::childAttributeAdded(const std::shared_ptr<Korrin::ServerNode>& node,
                                                      const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    record("childAttributeAdded " + nodeName(node) + '.' + attribute->name());
}

void RecordingDocumentSubscriber::parentChange(const std::shared_ptr<Korrin::ServerNode>& node,
                                               const std::shared_ptr<Korrin::ServerNode>& newParent)
{
    record("parentChange " + nodeName(node) + ' ' + nodeName(newParent));
}

void RecordingDocumentSubscriber::nodeDeleted(const std::shared_ptr<Korrin::ServerNode>& node, DeleteReason reason)
{
    record("nodeDeleted " + nodeName(node) + ' ' + QByteArray::number(int(reason)));
}

void RecordingDocumentSubscriber::eraseAllLinks(const std::shared_ptr<Korrin::ServerNode>& node)
{
    record("eraseAllLinks " + nodeName(node));
}

void RecordingDocumentSubscriber::attributeSimpleChanged(const std::shared_ptr<Korrin::ServerAttributeSimple>& attribute)
{
    record("attributeSimpleChanged " + attributeName(*attribute));
}

void RecordingDocumentSubscriber::attributeVectorChanged(
    const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute)
{
    record("attributeVectorChanged " + attributeName(*attribute));
}

void RecordingDocumentSubscriber::attributeVectorElementInserted(
    const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute, uint32_t index)
{
    record("attributeVectorElementInserted " + attributeName(*attribute) + ' ' + QByteArray::number(index));
}

void RecordingDocumentSubscriber::attributeVectorElementChanged(
    const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute, uint32_t index)
{
    record("attributeVectorElementChanged " + attributeName(*attribute) + ' ' + QByteArray::number(index));
}

void RecordingDocumentSubscriber::attributeVectorElementErased(
    const std::shared_ptr<Korrin::ServerAttributeVectorContainer>& attribute, uint32_t index)
{
    record("attributeVectorElementErased " + attributeName(*attribute) + ' ' + QByteArray::number(index));
}

void RecordingDocumentSubscriber::addLockedAttribute(const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    record("addLockedAttribute " + attributeName(*attribute));
}

void RecordingDocumentSubscriber::attributeUnLocked(const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    record("attributeUnLocked " + attributeName(*attribute));
}

void RecordingDocumentSubscriber::deliverEventToNode(const std::shared_ptr<Korrin::ServerNode>& node,
                                                     const QByteArray& eventName, const QByteArray&)
{
    record("deliverEventToNode " + nodeName(node) + ' ' + eventName);
}

void RecordingDocumentSubscriber::sendTransactionBegin(uint64_t transactionId)
{
    record("sendTransactionBegin " + QByteArray::number(qulonglong(transactionId)));
}

void RecordingDocumentSubscriber::sendTransactionEnd(uint64_t transactionId)
{
    record("sendTransactionEnd " + QByteArray::number(qulonglong(transactionId)));
}

void RecordingDocumentSubscriber::sendForwardedTransactionBegin(uint64_t transactionId)
{
    record("sendForwardedTransactionBegin " + QByteArray::number(qulonglong(transactionId)));
}

void RecordingDocumentSubscriber::sendForwardedTransactionEnd(uint64_t transactionId)
{
    record("sendForwardedTransactionEnd " + QByteArray::number(qulonglong(transactionId)));
}

void RecordingDocumentSubscriber::sendSubscribedDocument(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    m_waiting = false;
    record("sendSubscribedDocument " + document->id() + ' ' + QByteArray::number(qlonglong(document->nodeCount())));
}

void RecordingDocumentSubscriber::addDeleteListener(const void* owner, DeleteListener listener)
{
    m_deleteListeners[owner] = std::move(listener);
}

void RecordingDocumentSubscriber::removeDeleteListener(const void* owner)
{
    m_deleteListeners.erase(owner);
}

} // namespace TestSupport
