/*
 * Gives users of a document one object to hold and forwards nearly all work to its replica,
 * m_replica. create() builds the two in order, the replica sends its events back through this
 * node, and the destructor detaches the replica before closing it. Besides forwarding, the code
 * resolves elements by guid, name, connection id or asset hash through the replica's object map
 * and transient tree, and decides whether the replica follows the changes of an attribute.
 */
#include "client/DocumentConnection.h"

#include "client/AssetContainer.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "client/AttributeMonitorSimple.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

namespace Korrin {

DocumentConnection::DocumentConnection()
{
    // These are the names the replica sends through raiseEvent(). They are added in the
    // constructor so that they exist before create() makes the replica.
    eventAddOut("before-document-root-node-updated");
    eventAddOut("document-root-node-updated");
    eventAddOut("state-changed");
    eventAddOut("document-complete");
    eventAddOut("document-ready");
    eventAddOut("error-message");
}

std::shared_ptr<DocumentConnection> DocumentConnection::create(std::shared_ptr<ClientToServerConnectionInternal> connection,
                                                               std::shared_ptr<DocumentInfo> info, Element* root)
{
    // The document needs a shared owner before the replica is built, because the replica's init()
    // calls shared_from_this() on it, which would throw std::bad_weak_ptr otherwise. If no factory
    // exists for the document type, the replica throws; the document is then destroyed with
    // m_replica still null, which the destructor tests for.
    std::shared_ptr<DocumentConnection> document(new DocumentConnection());
    document->m_replica = DocumentConnectionInternal::create(document.get(), connection, std::move(info), root);
    return document;
}

DocumentConnection::~DocumentConnection()
{
    if (m_replica) {
        // The replica can outlive this object, since internal() hands out shared references, so
        // its raw pointer back here has to go. Detaching comes before close(), which sets the
        // state and would otherwise send "state-changed" through a node that is being destroyed.
        m_replica->resetDocumentConnection();
        m_replica->close();
        m_replica.reset();
    }
}

void DocumentConnection::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The replica stays in place, so documentRoot() still answers afterwards, and the trees are
    // deleted with the replica. Its object map is emptied, however, so lookups by guid or name
    // then find nothing, and connection() returns null.
    m_replica->close();
}

std::shared_ptr<ClientToServerConnection> DocumentConnection::connection() const
{
    const std::shared_ptr<ClientToServerConnectionInternal> core = m_replica->clientToServerConnectionInternal();
    if (!core || !core->host())
        return nullptr;
    // Throws std::bad_weak_ptr while the public connection is being destroyed.
    return core->host()->shared_from_this();
}

void DocumentConnection::setElementFactory(std::shared_ptr<ElementFactory> factory)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!factory)
        Ferrow::Trace::warning("DocumentConnection::setElementFactory # Setting a null factory");
    m_replica->setElementFactory(std::move(factory));
}

ConnectionState DocumentConnection::state() const { return m_replica->state(); }
// Connected without a document root throws std::invalid_argument and leaves the old state in
// place.
void DocumentConnection::setState(ConnectionState state) { m_replica->setState(state); }
bool DocumentConnection::isComplete() const { return m_replica->isComplete(); }
Element* DocumentConnection::documentRoot() const { return m_replica->documentRoot(); }
Element* DocumentConnection::transientRoot() const { return m_replica->transientRoot(); }
Element* DocumentConnection::myTransientNode() const { return m_replica->myTransientNode(); }
void DocumentConnection::setMyTransientNode(Element* node) { m_replica->setMyTransientNode(node); }
bool DocumentConnection::isInternalRootNode(const Element* element) const { return m_replica->isInternalRootNode(element); }

uint32_t DocumentConnection::peerConnectionId(const Element* element)
{
    return DocumentConnectionInternal::peerConnectionId(element);
}

std::shared_ptr<DocumentInfo> DocumentConnection::documentInfo() const { return m_replica->documentInfo(); }

std::shared_ptr<ClientDocumentConnectionVideoStreams> DocumentConnection::videoStreams() const
{
    return m_replica->videoStreams();
}

std::shared_ptr<MainThreadExecutor> DocumentConnection::mainThreadExecutor() const
{
    return m_replica->mainThreadExecutor();
}

uint64_t DocumentConnection::beginTransaction() { return m_replica->beginTransaction(); }
void DocumentConnection::endTransaction(uint64_t transactionId) { m_replica->endTransaction(transactionId); }
bool DocumentConnection::isCreatingTransaction() const { return m_replica->isCreatingTransaction(); }
bool DocumentConnection::isPerformingTransaction() const { return m_replica->isPerformingTransaction(); }
void DocumentConnection::setLockTimeout(float seconds) { m_replica->setLockTimeout(seconds); }
int DocumentConnection::lockStatus(Ostrel::Attribute& attribute) const { return m_replica->lockStatus(attribute); }

void DocumentConnection::setLock(Ostrel::Attribute& attribute, bool lock, Ferrow::TimeStamp time)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_replica->setLock(attribute, lock, time);
}

void DocumentConnection::setAsset(Ostrel::Attribute& attribute, std::shared_ptr<AssetStorage::Item> item,
                                  std::shared_ptr<Futures::Promise<Futures::Unit>> promise)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_replica->setAsset(attribute, std::move(item), std::move(promise));
}

void DocumentConnection::saveDocumentToPersistentStorage() { m_replica->saveDocumentToPersistentStorage(); }
void DocumentConnection::loadDocumentFromPersistentStorage() { m_replica->loadDocumentFromPersistentStorage(); }

void DocumentConnection::deliverEventToPeers(const Element& element, const QByteArray& event,
                                             const Ferrow::BinaryData& data, uint32_t value)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_replica->deliverEventToPeers(element, event, data, value);
}

QByteArray DocumentConnection::elementGuid(const Element& element) const
{
    // The map is keyed by the element's local id, so this works for elements whose guid the caller
    // does not know yet.
    const auto monitor = m_replica->objectMap().nodes.findObjectByLocalId(element.id());
    return monitor ? monitor->guid() : QByteArray();
}

Element* DocumentConnection::findElementByGuid(const QByteArray& guid) const
{
    const auto monitor = m_replica->objectMap().nodes.findObjectByGuid(guid);
    return monitor ? monitor->element() : nullptr;
}

Element* DocumentConnection::findFirstElementByName(const QByteArray& name) const
{
    const auto monitors = m_replica->objectMap().nodes.findObjectsByName(name);
    return monitors.empty() ? nullptr : monitors.front()->element();
}

Element* DocumentConnection::peerTransientNode(uint32_t connectionId) const
{
    Element* transientRoot = m_replica->transientRoot();
    if (!transientRoot)
        return nullptr;
    // For connection id 7 the attribute looked up is "client_transient_root_7". The cast also
    // turns a missing attribute, or one that is not an element, into null.
    return dynamic_cast<Element*>(
        transientRoot->attribute(DocumentConnectionInternal::clientTransientNodeName(connectionId)));
}

AssetNode* DocumentConnection::assetNode(const QByteArray& publicHash) const
{
    AssetContainer* assets = m_replica->assets();
    if (!assets)
        return nullptr;
    // Asset nodes are named by the lower-case hex form of the hash, so the bytes 0x0a 0xff are
    // looked up as "0aff".
    auto* child = dynamic_cast<Element*>(assets->attribute(publicHash.toHex()));
    return child ? child->asAssetNode() : nullptr;
}

DocumentMonitor* DocumentConnection::documentMonitor() const
{
    // close() keeps the replica, so the result is null only until create() has stored it and again
    // once the destructor has let it go.
    return m_replica ? &m_replica->documentMonitor() : nullptr;
}

bool DocumentConnection::reportsChangesOf(const Ostrel::Attribute& attribute) const
{
    if (!m_replica)
        return false;
    // Asked for every attribute of a widget list: the monitor is read in place, without taking a reference.
    // A shorthand's component travels and changes as its shorthand, whose monitor reports every write of it.
    const Ostrel::Attribute* watched = attribute.ownerShorthand() ? attribute.ownerShorthand() : &attribute;
    const ClientAttributeMap::Entry* entry = m_replica->objectMap().attributes.entryByLocalId(watched);
    // An attribute without an entry is not watched by the replica at all. An entry without an
    // object is watched, but its monitor has not been made, so the answer has to come from the
    // element's flags.
    if (!entry)
        return false;
    if (!entry->object) {
        // Watched without a monitor: its monitor would listen unless the element ignores its attributes.
        const auto* element = dynamic_cast<const Element*>(watched->host());
        return element && !(element->flags() & Element::FLAG_IGNORE_ATTRIBUTE_CHANGES);
    }
    // A monitor of another kind than the simple one gives null here and counts as not reporting.
    const AttributeMonitorSimple* simple = entry->object->asSimpleMonitor();
    return simple && simple->listensToChanges();
}

} // namespace Korrin
