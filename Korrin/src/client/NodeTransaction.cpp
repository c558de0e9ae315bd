/*
 * Opens a transaction on a replica, passes each recorded change to the replica or to a node's
 * monitor, and hands the transaction over on commit. The methods share one state: once an error
 * text is set, later node and attribute changes return at once, and a non-zero transaction id
 * means this object still has to commit or roll back. The write ids allocated in between are
 * remembered as a range, so that a failed or abandoned transaction can unbind them.
 */
#include "client/NodeTransaction.h"

#include "client/AttributeMonitorSimple.h"
#include "client/AttributeMonitorVectorContainer.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "protocol/MessageNodeDeleteByGuid.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ferrow/ThreadAffinity.h"

#include <stdexcept>
#include <utility>

namespace Korrin {

// A start that is refused sets errorText and leaves transactionId 0, so there is nothing to roll
// back. A failure while recording sets errorText with the id still non-zero, and the transaction
// stays open until commit or the destructor.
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
        // The range runs from the id noted at the start to the map's present counter: with 40 then
        // and 43 now the call is clear(40, 43).
        replica->objectMap().clear(firstWriteId, replica->objectMap().nextWriteId);
        // Marks the transaction as closed, so that the destructor does not roll it back again
        // after a failed commit.
        transactionId = 0;
    }
    // The target's monitor as the kind the change needs (simple or vector), or null with the error text set.
    template <typename Monitor>
    Monitor* attributeMonitor(const Ostrel::Attribute& target, Monitor* (AttributeMonitor::*as)(), const char* kind)
    {
        const std::shared_ptr<AttributeMonitor> monitor = replica->objectMap().attributes.findObjectByLocalId(&target);
        if (!monitor) {
            errorText = QStringLiteral(
                "Internal error: AttributeMonitor not found, NodeTransaction has wrong documentConnection?");
            return nullptr;
        }
        Monitor* typed = ((*monitor).*as)();
        if (!typed)
            errorText = QStringLiteral("Internal error: %1 not found").arg(QLatin1String(kind));
        // The pointer owns nothing and the local shared pointer ends here, so callers use it at
        // once and do not keep it.
        return typed;
    }
};

NodeTransaction::NodeTransaction(DocumentConnection& documentConnection)
    : d(std::make_unique<D>())
{
    d->replica = documentConnection.internal();
    // Tested first, because the checks below go through the replica.
    if (!d->replica) {
        d->errorText = QStringLiteral("Null document");
        return;
    }
    if (!d->replica->isCaptureLive()) {
        d->errorText = QStringLiteral("Connection is not writable");
        return;
    }
    // Changes made while the replica is rebuilt could be overwritten by the server's older copy.
    if (d->replica->isRefetching()) {
        d->errorText = QStringLiteral("Document is being refetched");
        return;
    }
    d->transactionId = d->replica->beginTransaction();
    if (d->transactionId == 0) {
        d->errorText = QStringLiteral("There is already a transaction in progress");
        return;
    }
    // Read before a change is recorded, so that the range covers the ids those changes allocate.
    d->firstWriteId = d->replica->objectMap().nextWriteId;
}

NodeTransaction::~NodeTransaction()
{
    // The id is 0 after a refused start, a commit or an earlier roll-back, so only an abandoned
    // transaction is undone here.
    if (d->transactionId != 0 && d->replica)
        d->rollBack();
}

void NodeTransaction::addNode(Element& element, const Element& parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (d->failed())
        return;
    auto& nodes = d->replica->objectMap().nodes;
    if (const std::shared_ptr<NodeMonitor> monitor = nodes.findObjectByLocalId(element.id())) {
        monitor->distribute();
        return;
    }
    auto monitor = std::make_shared<NodeMonitor>(*d->replica, element.guid(), element.name());
    // Entered under its local id before monitor runs, so that a look-up by that id during the
    // introduction finds this monitor.
    nodes.addItemByLocalId(element.id(), monitor);
    // The parent's id is recorded as the host even if the element is not attached yet. With parent
    // id 12, attaching the element under 12 later makes hostChanged compare 12 with 12 and send
    // nothing.
    monitor->monitor(element, true, parent.id());
}

void NodeTransaction::reparentNode(const Element& element, const Element* newParent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (d->failed())
        return;
    const std::shared_ptr<NodeMonitor> monitor = d->replica->objectMap().nodes.findObjectByLocalId(element.id());
    // The element needs a monitor already; one the replica does not know fails the transaction.
    if (!monitor) {
        d->errorText = QStringLiteral("Internal error: NodeMonitor not found");
        return;
    }
    // Host id 0 stands for no host, the same value NodeMonitor records for an element without one.
    if (!d->replica->localNodeHostChanged(monitor, newParent ? newParent->id() : 0))
        d->errorText = QStringLiteral("Internal error: localNodeHostChanged failed");
}

void NodeTransaction::deleteNode(const Element& element)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (d->failed())
        return;
    const std::shared_ptr<NodeMonitor> monitor = d->replica->objectMap().nodes.findObjectByLocalId(element.id());
    if (!monitor) {
        d->errorText = QStringLiteral("Internal error: NodeMonitor not found");
        return;
    }
    // One message is enough for a subtree, since the server deletes the descendants with their top
    // node. The local element and its monitor are not touched here.
    auto message = std::make_shared<MessageNodeDeleteByGuid>();
    message->guid = monitor->guid();
    message->reason = MessageNodeDeleteByGuid::Deleted;
    d->replica->sendMessage(std::move(message));
}

void NodeTransaction::setAttributeValueImpl(const Ostrel::Attribute& target, Ostrel::Attribute& value)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (d->failed())
        return;
    AttributeMonitorSimple* simple =
        d->attributeMonitor(target, &AttributeMonitor::asSimpleMonitor, "AttributeMonitorSimple");
    if (!simple)
        return;
    const std::shared_ptr<ConnectionManagerInternal> manager = d->replica->connectionManagerInternal();
    // Without a connection manager the serializer stays empty, and the change ends in the error
    // below.
    const Brisko::TypeRegistry::Serializer serializer =
        manager ? manager->typeRegistry().createSerializer(&value) : Brisko::TypeRegistry::Serializer();
    // Starts false, so that a missing manager, a type without a serializer and a change the
    // replica did not send all lead to the same error text.
    bool sent = false;
    if (serializer) {
        Brisko::BundleCore bundle;
        Brisko::BundleWriterCore writer(bundle);
        serializer.write(writer);
        d->replica->localAttributeSimpleChanged(*simple, bundle.bytes(), &sent);
    }
    if (!sent)
        d->errorText = QStringLiteral("Failed to change value");
}

void NodeTransaction::setVectorAttributeValueImpl(const Ostrel::Attribute& target, QByteArray elements, uint32_t count)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (d->failed())
        return;
    AttributeMonitorVectorContainer* vector = d->attributeMonitor(
        target, &AttributeMonitor::asVectorContainerMonitor, "AttributeMonitorVectorContainer");
    if (!vector)
        return;
    // The caller must make count agree with the bytes: three elements of 4 bytes each come as 12
    // bytes with count 3.
    d->replica->localVectorChanged(*vector, elements, count);
}

void NodeTransaction::useDocumentPassword(const QByteArray& documentId, const QString& password)
{
    FERROW_ASSERT_MAIN_THREAD();
    d->passwords.insert(documentId, password);
}

void NodeTransaction::useDocumentPasswords(QHash<QByteArray, QString> passwords)
{
    FERROW_ASSERT_MAIN_THREAD();
    for (auto it = passwords.cbegin(); it != passwords.cend(); ++it) {
        // An entry made earlier wins: if A is set and the argument holds A and B, only B is added.
        if (!d->passwords.contains(it.key()))
            d->passwords.insert(it.key(), it.value());
    }
}

Futures::Future<Futures::Unit> NodeTransaction::commit()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (d->failed()) {
        // A failed transaction is rolled back here rather than held open until the object goes, so that
        // the replica takes the next transaction at once.
        if (d->transactionId != 0)
            d->rollBack();
        // The text is kept, so a repeated commit fails with the same message and without a second
        // roll-back.
        return Futures::makeFuture<Futures::Unit>(std::runtime_error(d->errorText.toStdString()));
    }
    if (d->transactionId == 0) // handed over already: the replica refuses the id, and no write id is forgotten
        return d->replica->commitTransaction(0, d->passwords);
    // Set to 0 before the hand-over: from here on the replica owns the transaction, and the
    // destructor must not roll it back.
    const uint64_t transactionId = std::exchange(d->transactionId, 0);
    // The error handler captures copies and never d, because this object may be gone when the
    // outcome arrives.
    const std::shared_ptr<DocumentConnectionInternal> replica = d->replica;
    const uint32_t first = d->firstWriteId;
    // Fixed before committing, so that write ids allocated while the outcome is pending, by a
    // later transaction for example, stay bound if this one fails.
    const uint32_t last = replica->objectMap().nextWriteId;
    return replica->commitTransaction(transactionId, d->passwords)
        .thenError([replica, first, last](Futures::exception_wrapper&& error) -> Futures::Unit {
            replica->objectMap().clear(first, last);
            // Rethrown so that the caller's future still fails with the original error after the
            // ids are unbound.
            error.throw_exception();
        });
}

const QString& NodeTransaction::errorText() const
{
    // The reference is valid only as long as this object.
    return d->errorText;
}

} // namespace Korrin
