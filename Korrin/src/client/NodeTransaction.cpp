#include "client/NodeTransaction.h"

#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "protocol/MessageNodeDeleteByGuid.h"

#include <stdexcept>
#include <utility>

namespace Korrin {

struct NodeTransaction::D
{
    std::shared_ptr<DocumentConnectionInternal> replica;
    QString errorText;
    uint64_t transactionId = 0;
    uint32_t firstWriteId = 0;
    QHash<QByteArray, QString> passwords;

    bool failed() const { return !errorText.isEmpty(); }
    // Closes the replica's open transaction and unbinds the write ids it allocated.
    void rollBack()
    {
        replica->rollbackTransaction(transactionId);
        replica->objectMap().clear(firstWriteId, replica->objectMap().nextWriteId);
        transactionId = 0;
    }
};

NodeTransaction::NodeTransaction(DocumentConnection& documentConnection)
    : d(std::make_unique<D>())
{
    d->replica = documentConnection.internal();
    if (!d->replica) {
        d->errorText = QStringLiteral("Null document");
        return;
    }
    if (!d->replica->isCaptureLive()) {
        d->errorText = QStringLiteral("Connection is not writable");
        return;
    }
    d->transactionId = d->replica->beginTransaction();
    if (d->transactionId == 0) {
        d->errorText = QStringLiteral("There is already a transaction in progress");
        return;
    }
    d->firstWriteId = d->replica->objectMap().nextWriteId;
}

NodeTransaction::~NodeTransaction()
{
    if (d->transactionId != 0 && d->replica)
        d->rollBack();
}

void NodeTransaction::addNode(Element& element, const Element& parent)
{
    if (d->failed())
        return;
    auto& nodes = d->replica->objectMap().nodes;
    if (const std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByLocalId(element.id())) {
        monitor->distribute();
        return;
    }
    auto monitor = std::make_shared<NodeMonitor>(*d->replica, element.guid(), element.name());
    nodes.addItemByLocalId(element.id(), monitor);
    monitor->monitor(element, true, parent.id());
}

void NodeTransaction::reparentNode(const Element& element, const Element* newParent)
{
    if (d->failed())
        return;
    const std::shared_ptr<NodeMonitor> monitor = d->replica->objectMap().nodes.findObjectByLocalId(element.id());
    if (!monitor) {
        d->errorText = QStringLiteral("Internal error: NodeMonitor not found");
        return;
    }
    if (!d->replica->localNodeHostChanged(monitor, newParent ? newParent->id() : 0))
        d->errorText = QStringLiteral("Internal error: localNodeHostChanged failed");
}

void NodeTransaction::deleteNode(const Element& element)
{
    if (d->failed())
        return;
    const std::shared_ptr<NodeMonitor> monitor = d->replica->objectMap().nodes.findObjectByLocalId(element.id());
    if (!monitor) {
        d->errorText = QStringLiteral("Internal error: NodeMonitor not found");
        return;
    }
    auto message = std::make_shared<MessageNodeDeleteByGuid>();
    message->guid = monitor->guid();
    message->reason = MessageNodeDeleteByGuid::Deleted;
    d->replica->sendMessage(std::move(message));
}

void NodeTransaction::useDocumentPassword(const QByteArray& documentId, const QString& password)
{
    d->passwords.insert(documentId, password);
}

void NodeTransaction::useDocumentPasswords(QHash<QByteArray, QString> passwords)
{
    for (auto it = passwords.cbegin(); it != passwords.cend(); ++it) {
        if (!d->passwords.contains(it.key()))
            d->passwords.insert(it.key(), it.value());
    }
}

Futures::Future<Futures::Unit> NodeTransaction::commit()
{
    if (d->failed()) {
        // A failed transaction is rolled back here rather than held open until the object goes, so that
        // the replica takes the next transaction at once.
        if (d->transactionId != 0)
            d->rollBack();
        return Futures::makeFuture<Futures::Unit>(std::runtime_error(d->errorText.toStdString()));
    }
    if (d->transactionId == 0) // handed over already: the replica refuses the id, and no write id is forgotten
        return d->replica->commitTransaction(0, d->passwords);
    const uint64_t transactionId = std::exchange(d->transactionId, 0);
    const std::shared_ptr<DocumentConnectionInternal> replica = d->replica;
    const uint32_t first = d->firstWriteId;
    const uint32_t last = replica->objectMap().nextWriteId;
    return replica->commitTransaction(transactionId, d->passwords)
        .thenError([replica, first, last](Futures::exception_wrapper&& error) -> Futures::Unit {
            replica->objectMap().clear(first, last);
            error.throw_exception();
        });
}

const QString& NodeTransaction::errorText() const
{
    return d->errorText;
}

} // namespace Korrin
