// Change propagation of a server document: the change path, subscribers, operators, the modified stamp
// and the size.

#include "documents/ServerDocument.h"

#include "ServerDocumentActing_p.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocumentObserver.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerDocumentSubscriber.h"
#include "documents/ServerNode.h"
#include "documents/DocumentStorage.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace Korrin {

namespace {

// One value for all documents of the process, one second until it is set. It is atomic because the
// setter does not insist on the main thread.
std::atomic<double>& modifiedResolutionSeconds()
{
    static std::atomic<double> seconds{1.0};
    return seconds;
}

} // namespace

// With zero no stamp is ever dropped, since no distance is below zero; larger values mean fewer
// metadata writes and announcements.
void ServerDocument::setModifiedTimestampResolution(double seconds)
{
    modifiedResolutionSeconds().store(seconds);
}

// A subscriber may leave while another is told of a change, so each call is made on a snapshot of
// the list and only to subscribers that are still listed (searched only once one has left).
template <typename F>
void ServerDocument::forEachConnection(F&& f)
{
    // A subscriber that joins during the walk is not in the snapshot and does not hear of this
    // change.
    const std::vector<ServerDocumentSubscriber*> snapshot = m_connections;
    const uint64_t removals = m_connectionRemovals;
    for (ServerDocumentSubscriber* connection : snapshot) {
        if (removals == m_connectionRemovals ||
            std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end())
            f(connection);
    }
}

template <typename F>
void ServerDocument::forEachButActing(F&& f)
{
    // The acting subscriber is read once, before the walk, so a callback that runs a change for
    // someone else does not alter who is skipped here.
    ServerDocumentSubscriber* acting = m_actingConnection;
    forEachConnection([&](ServerDocumentSubscriber* connection) {
        if (connection != acting)
            f(connection);
    });
}

// Names originator as the acting subscriber while change runs, so notifications sent through
// forEachButActing pass it over. Those sent through forEachConnection, such as deletions and
// parent changes, still reach it.
void ServerDocument::runOnBehalfOf(ServerDocumentSubscriber* originator, const std::function<void()>& change)
{
    FERROW_ASSERT_MAIN_THREAD();
    const ActingFor acting(m_actingConnection, originator);
    change();
}

// The entry for changes described as a value: it alters the tree, then tells subscribers, then the
// store, with erasure as the exception. True means the tree now holds what was asked for, even if
// nothing had to change; false means the attribute refused the value.
bool ServerDocument::applyChange(const ServerDocumentChange& change, const ChangeOriginator& originator)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Raised even when the change is then refused, and again by the notification methods. One
    // announced node addition moves it by at least two, so a difference says that something may
    // have changed, not how many times.
    ++m_treeChanges;
    using Kind = ServerDocumentChange::Kind;
    const ActingFor acting(m_actingConnection, originator.subscriber);
    std::shared_ptr<ServerNode> node;
    switch (change.kind) {
    case Kind::NodeAdded: {
        ++m_shapeChanges;
        // Must be worked out before addChildNode, which would make it true for a new child as
        // well. A child that was already in place is not announced or stored a second time.
        const bool linked = change.child->parent() == change.node && change.node->childNode(change.child->name) == change.child;
        change.node->addChildNode(change.child, false);
        if (linked)
            return true;
        node = change.node;
        break;
    }
    case Kind::AttributeAdded:
        change.node->addChildAttribute(change.attribute, false);
        // An attribute added to a node outside the tree is kept on that node, but the null owner
        // ends the call below before anyone is told.
        node = change.node->isAttached() ? change.node : nullptr;
        break;
    default: {
        const ServerAttribute::ValueChange check = change.attribute->checkValueChange(change, originator.clientId);
        // An unchanged value counts as success and is neither announced nor stored; any other
        // result than Apply is a refusal.
        if (check != ServerAttribute::ValueChange::Apply)
            return check == ServerAttribute::ValueChange::Unchanged;
        if (change.kind != Kind::ElementErase) {
            change.attribute->applyValueChange(change);
            node = change.attribute->attachedParent();
            break;
        }
        // Erasing turns the order round: the store is told while the element still exists at its
        // index, and the subscribers once it is gone. The owner is looked up first because both
        // steps depend on it; when muted it stays null, so the element is erased without telling
        // either.
        node = m_muted ? nullptr : change.attribute->attachedParent();
        if (const std::shared_ptr<DocumentStorage> storage = node ? node->persistentStorage() : nullptr)
            tellStore(*storage, change);
        change.attribute->applyValueChange(change);
        if (node)
            tellSubscribers(change);
        return true;
    }
    }
    // Reached with the tree already altered: a muted change, or one outside the attached tree,
    // takes effect but goes no further.
    if (!node || m_muted)
        return true;
    tellSubscribers(change);
    if (const std::shared_ptr<DocumentStorage> storage = node->persistentStorage())
        tellStore(*storage, change);
    return true;
}

// Hands the change to the notification method of its kind. These methods also tell the observers
// and set the modified stamp, so calling a subscriber directly instead would leave both out.
void ServerDocument::tellSubscribers(const ServerDocumentChange& change)
{
    using Kind = ServerDocumentChange::Kind;
    // The cast is unchecked, so a change of a vector or element kind must carry a vector container
    // attribute.
    const auto vector = [&] { return std::static_pointer_cast<ServerAttributeVectorContainer>(change.attribute); };
    switch (change.kind) {
    case Kind::NodeAdded:
        return childNodeAdded(change.node, change.child);
    case Kind::AttributeAdded:
        return childAttributeAdded(change.node, change.attribute);
    case Kind::SimpleValue:
        return attributeChanged(std::static_pointer_cast<ServerAttributeSimple>(change.attribute));
    case Kind::VectorValues:
        return attributeVectorChanged(vector());
    case Kind::ElementInsert:
        return attributeVectorElementInserted(vector(), change.index);
    case Kind::ElementChange:
        return attributeVectorElementChanged(vector(), change.index);
    case Kind::ElementErase:
        return attributeVectorElementErased(vector(), change.index);
    }
}

void ServerDocument::tellStore(DocumentStorage& storage, const ServerDocumentChange& change)
{
    using Kind = ServerDocumentChange::Kind;
    ServerAttribute* attribute = change.attribute.get();
    switch (change.kind) {
    case Kind::NodeAdded:
        // The store takes the child first and the parent second, the reverse of childNodeAdded.
        return storage.addNodeToStorage(change.child, change.node);
    case Kind::AttributeAdded:
        return storage.setAttribute(change.attribute);
    case Kind::SimpleValue:
        return storage.setAttributeSimple(*attribute->asSimpleAttribute());
    case Kind::VectorValues:
        return storage.setAttributeVector(attribute->asVectorContainerAttribute());
    case Kind::ElementInsert:
        return storage.attributeVectorElementInsert(attribute->asVectorContainerAttribute(), change.index);
    case Kind::ElementChange:
        return storage.attributeVectorElementChange(attribute->asVectorContainerAttribute(), change.index);
    case Kind::ElementErase:
        return storage.attributeVectorElementErase(attribute->asVectorContainerAttribute(), change.index);
    }
}

// A null node, or one whose changes are not recorded persistently, leaves the modified stamp
// alone, so passing state does not make the document look edited.
void ServerDocument::modifiedFor(const ServerNode* node)
{
    if (node && node->recordPersistentChanges())
        modified();
}

// The pattern of the methods below: counters first, then the loading test, then subscribers,
// observers, the modified stamp and operators. The counters come before the test so that they also
// move for additions nobody is told of.
void ServerDocument::childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child)
{
    ++m_treeChanges;
    ++m_shapeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachButActing([&](ServerDocumentSubscriber* c) { c->childNodeAdded(parent, child); });
    tellObservers([&](ServerDocumentObserver& o) { o.nodeAdded(*parent, *child); });
    modifiedFor(parent.get());
    // Operators are walked in place, without the snapshot that subscribers get, so a hook should
    // not alter the operator list.
    for (const std::shared_ptr<ServerDocumentOperator>& op : m_operators)
        op->childNodeAdded(parent, child);
}

void ServerDocument::childAttributeAdded(const std::shared_ptr<ServerNode>& node,
                                         const std::shared_ptr<ServerAttribute>& attribute)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachButActing([&](ServerDocumentSubscriber* c) { c->childAttributeAdded(node, attribute); });
    tellObservers([&](ServerDocumentObserver& o) { o.attributeAdded(*node, *attribute); });
    modifiedFor(node.get());
}

// Goes to the acting subscriber too, unlike an addition. Observers are not told here; nodeMoved
// does that, with the old parent.
void ServerDocument::parentChange(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachConnection([&](ServerDocumentSubscriber* c) { c->parentChange(node, newParent); });
    modifiedFor(node.get());
    for (const std::shared_ptr<ServerDocumentOperator>& op : m_operators)
        op->nodeParentChanged(newParent, node);
}

// Tells subscribers only: no observer, operator or modified stamp is involved.
void ServerDocument::nodeMovedIn(const std::shared_ptr<ServerNode>& node)
{
    ++m_treeChanges;
    ++m_shapeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachConnection([&](ServerDocumentSubscriber* c) { c->nodeMovedIn(node); });
}

// The observers' half of a move. It raises no counter and sets no stamp, which parentChange does.
void ServerDocument::nodeMoved(const ServerNode& node, const ServerNode* oldParent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    tellObservers([&](ServerDocumentObserver& o) { o.nodeMoved(node, oldParent); });
}

// Only observers are told, and by name, since the attribute itself is not passed on. The modified
// stamp is not touched here.
void ServerDocument::attributeRemoved(const ServerNode& node, const QByteArray& name)
{
    FERROW_ASSERT_MAIN_THREAD();
    ++m_treeChanges;
    if (skipWhileLoading())
        return;
    tellObservers([&](ServerDocumentObserver& o) { o.attributeRemoved(node, name); });
}

void ServerDocument::nodeDeleted(const std::shared_ptr<ServerNode>& node)
{
    ++m_treeChanges;
    ++m_shapeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    // Recorded only past the loading test, so deletions skipped there leave no guid behind.
    m_deletedNodeGuids.insert(node->guid);
    forEachConnection([&](ServerDocumentSubscriber* c) { c->nodeDeleted(node, ServerDocumentSubscriber::NodeDeleted); });
    tellObservers([&](ServerDocumentObserver& o) { o.nodeRemoved(*node); });
    modifiedFor(node.get());
    for (const std::shared_ptr<ServerDocumentOperator>& op : m_operators)
        op->nodeDeleted(node);
    // Deletion is not among the kinds tellStore handles, so the store hears of it here, after
    // everyone else and only for nodes that are recorded persistently.
    if (node->recordPersistentChanges()) {
        if (const std::shared_ptr<DocumentStorage> storage = documentStorage())
            storage->deleteNode(node);
    }
}

// There is no loading test here, so operators learn of a new guid even while the tree loads.
// Subscribers and observers are not told.
void ServerDocument::nodeGuidRecreated(const std::shared_ptr<ServerNode>& node, const QByteArray& oldGuid)
{
    ++m_treeChanges;
    ++m_shapeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    for (const std::shared_ptr<ServerDocumentOperator>& op : m_operators)
        op->nodeGuidRecreated(node, oldGuid);
}

void ServerDocument::attributeChanged(const std::shared_ptr<ServerAttributeSimple>& attribute)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    // May be null for an attribute without a node; subscribers and observers then get a null
    // owner, and modifiedFor does nothing.
    const std::shared_ptr<ServerNode> owner = attribute->parentNode();
    forEachButActing([&](ServerDocumentSubscriber* c) { c->attributeSimpleChangedUnder(attribute, owner.get()); });
    tellObservers([&](ServerDocumentObserver& o) { o.attributeChanged(owner.get(), *attribute); });
    modifiedFor(owner.get());
    // An asset attribute holds its hash as hex text, while syncAssetNode takes the raw bytes:
    // "0aff" becomes the two bytes 0x0a and 0xff. An attribute without a value passes an empty
    // hash, so the sync still hears that the old asset is no longer named.
    if (attribute->typeId() == uint32_t(Brisko::ValueTypeId::Asset)) {
        const std::shared_ptr<ServerDocumentHost> server = host();
        if (const std::shared_ptr<AssetStorage> store = server ? server->assetStorage() : nullptr) {
            const QByteArray hash = attribute->hasValue()
                                        ? QByteArray::fromHex(attribute->value<QString>().value_or(QString()).toLatin1())
                                        : QByteArray();
            syncAssetNode(store, hash, attribute.get());
        }
    }
}

// The attribute's address is the key in m_attributeHashes, so an entry must not outlast the
// attribute. Attributes that have no entry skip the sync call.
void ServerDocument::attributeDeleted(ServerAttributeSimple* attribute)
{
    ++m_treeChanges;
    if (m_attributeHashes.count(attribute))
        syncAssetNode(nullptr, QByteArray(), attribute);
}

// Announces the vector as a whole; the three methods below name a single element by index to the
// subscribers.
void ServerDocument::attributeVectorChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachButActing([&](ServerDocumentSubscriber* c) { c->attributeVectorChanged(attribute); });
    const std::shared_ptr<ServerNode> owner = attribute->parentNode();
    tellObservers([&](ServerDocumentObserver& o) { o.attributeChanged(owner.get(), *attribute); });
    modifiedFor(owner.get());
}

// Subscribers get the index, but observers are only told that the vector changed and have to read
// its elements again.
void ServerDocument::attributeVectorElementInserted(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                                    uint32_t index)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachButActing([&](ServerDocumentSubscriber* c) { c->attributeVectorElementInserted(attribute, index); });
    const std::shared_ptr<ServerNode> owner = attribute->parentNode();
    tellObservers([&](ServerDocumentObserver& o) { o.attributeChanged(owner.get(), *attribute); });
    modifiedFor(owner.get());
}

void ServerDocument::attributeVectorElementChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                                   uint32_t index)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachButActing([&](ServerDocumentSubscriber* c) { c->attributeVectorElementChanged(attribute, index); });
    const std::shared_ptr<ServerNode> owner = attribute->parentNode();
    tellObservers([&](ServerDocumentObserver& o) { o.attributeChanged(owner.get(), *attribute); });
    modifiedFor(owner.get());
}

// When called through applyChange the element has already gone, so index is the place it held.
// Erasing index 1 of a, b, c leaves c at 1, and erasing index 2 leaves nothing there.
void ServerDocument::attributeVectorElementErased(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                                  uint32_t index)
{
    ++m_treeChanges;
    FERROW_ASSERT_MAIN_THREAD();
    if (skipWhileLoading())
        return;
    forEachButActing([&](ServerDocumentSubscriber* c) { c->attributeVectorElementErased(attribute, index); });
    const std::shared_ptr<ServerNode> owner = attribute->parentNode();
    tellObservers([&](ServerDocumentObserver& o) { o.attributeChanged(owner.get(), *attribute); });
    modifiedFor(owner.get());
}

// Locks are announced to the acting subscriber too. They are not edits of the tree: no counter
// moves and no modified stamp is set.
void ServerDocument::attributeLocked(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachConnection([&](ServerDocumentSubscriber* c) { c->addLockedAttribute(attribute); });
}

void ServerDocument::attributeUnLocked(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachConnection([&](ServerDocumentSubscriber* c) { c->attributeUnLocked(attribute); });
}

// Target 0 addresses every subscriber but the acting one. With 5 and 7 connected and 5 acting,
// target 0 or 7 reaches 7, while target 5 reaches nobody.
void ServerDocument::deliverEventToNode(const std::shared_ptr<ServerNode>& node, const QByteArray& eventName,
                                        const QByteArray& payload, uint32_t targetConnectionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachButActing([&](ServerDocumentSubscriber* c) {
        if (targetConnectionId == 0 || c->connectionId() == targetConnectionId)
            c->deliverEventToNode(node, eventName, payload);
    });
}

// ---- transactions ----

void ServerDocument::transactionBegin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachButActing([&](ServerDocumentSubscriber* c) { c->sendTransactionBegin(transactionId); });
    // The loading test holds back only the observers; the subscribers have been sent the begin
    // already. transactionEnd splits the two in the same way.
    if (!skipWhileLoading())
        tellObservers([](ServerDocumentObserver& o) { o.transactionBegun(); });
}

void ServerDocument::transactionEnd(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachButActing([&](ServerDocumentSubscriber* c) { c->sendTransactionEnd(transactionId); });
    if (!skipWhileLoading())
        tellObservers([](ServerDocumentObserver& o) { o.transactionEnded(); });
}

// A forwarded begin goes to the creator's connection alone, past the other subscribers and the
// observers. It throws when that connection cannot be found, so callers must expect the creator to
// have left.
void ServerDocument::transactionBegin(uint64_t transactionId, bool forwardedToCreator)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!forwardedToCreator)
        return transactionBegin(transactionId);
    ServerDocumentSubscriber* creator = findCreator();
    if (!creator)
        throw std::logic_error("Creator of the document is unknown");
    creator->sendForwardedTransactionBegin(transactionId);
}

void ServerDocument::transactionEnd(uint64_t transactionId, bool forwardedToCreator)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!forwardedToCreator)
        return transactionEnd(transactionId);
    ServerDocumentSubscriber* creator = findCreator();
    if (!creator)
        throw std::logic_error("Creator of the document is unknown");
    creator->sendForwardedTransactionEnd(transactionId);
}

// The creator is known by the connection id kept in the root's metadata. Null is returned without
// a root, without that entry, or when no listed connection has the id.
ServerDocumentSubscriber* ServerDocument::findCreator() const
{
    if (!m_root)
        return nullptr;
    const QVariant value = m_root->metadata(QStringLiteral("creator_connection_id"));
    if (!value.isValid())
        return nullptr;
    const uint32_t creatorId = value.toUInt();
    for (ServerDocumentSubscriber* connection : m_connections) {
        if (connection->connectionId() == creatorId)
            return connection;
    }
    return nullptr;
}

// ---- metadata ----

void ServerDocument::modified()
{
    FERROW_ASSERT_MAIN_THREAD();
    setModifiedTimestamp(Ferrow::TimeStamp::currentTime());
}

// Compares with the last stamp that was accepted, not the last one offered, so a steady run of
// edits still gets through. At a resolution of one second, after 10.0 the stamps 10.4 and 10.9 are
// dropped and 11.0 is taken. The distance is absolute, so a stamp set far enough back is taken as
// well.
void ServerDocument::setModifiedTimestamp(Ferrow::TimeStamp modified)
{
    if (std::fabs((modified - m_modified).asSeconds()) < modifiedResolutionSeconds().load())
        return;
    m_modified = modified;
    metadataChanged();
}

void ServerDocument::setSize(uint64_t size)
{
    // An equal size ends here, which spares a metadata write and an announcement to the clients.
    if (size == m_size)
        return;
    m_size = size;
    metadataChanged();
}

void ServerDocument::metadataChanged()
{
    // Values set during loading, or before the document is stored, stay in memory without being
    // written or announced.
    if (m_loading || !m_stored)
        return;
    if (const std::shared_ptr<DocumentStorage> storage = documentStorage())
        storage->updateDocumentMetadata(*this);
    // The store has been updated before the clients hear of it. Either step is left out on its own
    // when the store or the host is absent.
    if (const std::shared_ptr<ServerDocumentHost> server = host())
        server->distributeDocumentInfoUpdate(shared_from_this());
}

void ServerDocument::recalcSize()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Without an asset container the previous size stays; it is not reset to zero.
    if (!m_assetContainer)
        return;
    uint64_t total = 0;
    for (const auto& [childName, child] : m_assetContainer->children()) {
        const std::shared_ptr<ServerAttribute> attribute = child->childAttribute("received-size");
        ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
        // An asset whose "received-size" is missing, not simple or without a value adds nothing:
        // 100, none and 50 give 150.
        if (simple && simple->hasValue())
            total += simple->value<unsigned long>().value_or(0);
    }
    setSize(total);
}

} // namespace Korrin
