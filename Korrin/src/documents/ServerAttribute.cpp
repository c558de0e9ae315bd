/*
 * Keeps an attribute's identity, its links to document and node, its client lock and its
 * operators, and leaves the value itself to subclasses. Flags in the id word say where the rest
 * lies: whether the key is the attribute's own or the table's, and whether a process-wide table
 * holds a lock entry for it. Flag and data must therefore change together. Value changes go
 * through the document when there is one, and otherwise through the check and apply hooks here.
 */
#include "documents/ServerAttribute.h"

#include "documents/AttributeNameTable.h"
#include "documents/ServerAttributeOperator.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"
#include "ServerObjectIds_p.h"

#include "ferrow/Mutex.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <atomic>
#include <unordered_map>

namespace Korrin {

namespace {

std::atomic<int64_t>& liveAttributes()
{
    static std::atomic<int64_t> count{0};
    return count;
}

// The holders of the locks that are held, by attribute: few attributes are locked at a time, so none keeps a
// holder of its own. Locks change on the main thread, but an attribute may die on a store's thread.
struct HeldLocks
{
    Ferrow::Mutex mutex;
    std::unordered_map<const ServerAttribute*, uint32_t> holders LOCKING_GUARDED_BY(mutex);
};

HeldLocks& heldLocks()
{
    // Never deleted, so attributes destroyed during static destruction still find the table and
    // its mutex.
    static HeldLocks* locks = new HeldLocks;
    return *locks;
}

} // namespace

// A key of one attribute's own: one the table could not share, or one that holds the attribute's operators.
struct ServerAttribute::OwnKey : ServerAttributeKey
{
    std::vector<std::shared_ptr<ServerAttributeOperator>> operators;
};

// The id is masked to 48 bits so that it cannot reach the kind byte or the flags. With id 5 the
// word starts as 5 plus the persistent bit: no value, no lock, kind 0.
ServerAttribute::ServerAttribute(ServerDocument* document, const QByteArray& name, uint32_t typeId)
    : m_word((generateId() & kIdMask) | kPersistent),
      m_link(ServerAttributeLink::to(ServerAttributeDocumentLink::to(document), nullptr))
{
    setKey(name, typeId, document ? &document->typeRegistry() : nullptr);
    ++liveAttributes();
}

ServerAttribute::~ServerAttribute()
{
    // Entries are keyed by address, so this one must go before another attribute can be made at
    // the same address.
    if (hasFlag(kLocked)) {
        HeldLocks& locks = heldLocks();
        Ferrow::MutexLocker locker(locks.mutex);
        locks.holders.erase(this);
    }
    releaseKey();
    --liveAttributes();
}

void ServerAttribute::setKey(const QByteArray& name, uint32_t typeId, const Brisko::TypeRegistry* registry)
{
    // Taken out first, because releaseKey below deletes the old key along with any operators still
    // in it.
    std::vector<std::shared_ptr<ServerAttributeOperator>> operators;
    if (OwnKey* own = ownKey())
        operators = std::move(own->operators);
    // An attribute with operators never asks the table, as a shared key has no place for them; a
    // null answer from the table also leads to an own key.
    const ServerAttributeKey* shared =
        operators.empty() ? AttributeNameTable::instance().key(name, typeId, registry) : nullptr;
    const ServerAttributeKey* key = shared;
    if (!shared) {
        auto* own = new OwnKey;
        own->name = name;
        own->typeId = typeId;
        own->registry = registry;
        own->operators = std::move(operators);
        key = own;
    }
    // The old key goes only once the new one is complete, so a name that refers into the old key
    // can still be copied. releaseKey reads m_key and its flag, so both are replaced after it.
    releaseKey();
    m_key = key;
    setFlag(kOwnsKey, !shared);
}

void ServerAttribute::releaseKey()
{
    // For a shared key ownKey gives null and the delete does nothing; the table's key is left
    // alone.
    delete ownKey();
    m_key = nullptr;
    setFlag(kOwnsKey, false);
}

ServerAttribute::OwnKey* ServerAttribute::ownKey() const
{
    return ownsKey() ? static_cast<OwnKey*>(const_cast<ServerAttributeKey*>(m_key)) : nullptr;
}

const std::vector<std::shared_ptr<ServerAttributeOperator>>& ServerAttribute::operators() const
{
    static const std::vector<std::shared_ptr<ServerAttributeOperator>> none;
    const OwnKey* own = ownKey();
    return own ? own->operators : none;
}

uint64_t ServerAttribute::generateId()
{
    return nextServerObjectId();
}

int64_t ServerAttribute::totalAttributeCount()
{
    return liveAttributes().load();
}

void ServerAttribute::setDocument(ServerDocument* document)
{
    // The document now named, read from the link without taking a reference.
    const ServerAttributeDocumentLink* link = m_link ? m_link->documentLink().get() : nullptr;
    // An expired link counts as no document, so a new document at a dead one's address is not
    // taken for the old one. Passing null after the document died returns here and keeps the key's
    // registry.
    if (document == (link && !link->expired() ? link->address() : nullptr))
        return;
    m_link = ServerAttributeLink::to(ServerAttributeDocumentLink::to(document), parentNode().get());
    // The slots were those of the other document's subscribers.
    m_subscriberWriteIds.clear();
    // The values are read with the new document's registry.
    setKey(QByteArray(m_key->name), m_key->typeId, document ? &document->typeRegistry() : nullptr);
    // Comes last, so that an override already sees the new link and registry.
    documentChanged();
}

void ServerAttribute::setSubscriberWriteId(uint32_t slot, uint32_t writeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_subscriberWriteIds.set(slot, writeId);
}

void ServerAttribute::setParentNode(ServerNode* node)
{
    // The document link is carried over, since a link is replaced as a whole and not edited.
    m_link = ServerAttributeLink::to(documentLink(), node);
}

std::shared_ptr<ServerNode> ServerAttribute::attachedParent() const
{
    std::shared_ptr<ServerNode> node = parentNode();
    // The node may hold another attribute, or none, under this name, so the pointer is compared
    // too.
    if (!node || !node->isAttached() || node->childAttribute(name()).get() != this)
        return nullptr;
    return node;
}

std::shared_ptr<ServerAttribute> ServerAttribute::owner() const
{
    const std::shared_ptr<ServerNode> node = parentNode();
    if (!node)
        return nullptr;
    const std::shared_ptr<ServerAttribute>* own = node->attributes().findOwner(this);
    return own ? *own : nullptr;
}

ServerDataLock ServerAttribute::lock() const
{
    ServerDataLock lock;
    // The flag spares unlocked attributes the mutex and the lookup. The result is a copy: changing
    // it leaves the table as it was.
    if (hasFlag(kLocked)) {
        HeldLocks& locks = heldLocks();
        Ferrow::MutexLocker locker(locks.mutex);
        const auto found = locks.holders.find(this);
        if (found != locks.holders.end())
            lock.lock(found->second);
    }
    return lock;
}

bool ServerAttribute::lockToClient(uint32_t clientId)
{
    FERROW_ASSERT_MAIN_THREAD();
    ServerDataLock held = lock();
    if (!held.lock(clientId))
        return false;
    // Works on a copy above, so the new holder must be written back here. An attribute already
    // flagged keeps its entry, and kFree is never recorded.
    if (clientId != ServerDataLock::kFree && !hasFlag(kLocked)) {
        HeldLocks& locks = heldLocks();
        Ferrow::MutexLocker locker(locks.mutex);
        locks.holders[this] = clientId;
        setFlag(kLocked, true);
    }
    const std::shared_ptr<ServerDocument> doc = document();
    // The document is told through the owning pointer; when no node holds the attribute the lock
    // still stands, but nobody hears of it.
    if (const std::shared_ptr<ServerAttribute> self = doc ? owner() : nullptr)
        doc->attributeLocked(self);
    return true;
}

bool ServerAttribute::unlockFromClient(uint32_t clientId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Without a parent node the lock is left as it is and no warning is logged.
    if (!parentNode())
        return false;
    ServerDataLock held = lock();
    // Read before the unlock attempt, so that the warning names the holder as it was.
    const uint32_t holder = held.holder();
    if (!held.unlock(clientId)) {
        Ferrow::Trace::warning(
            "ServerAttribute::unlockFromClient # Client trying to unlock (%u) isn't the one holding the lock (%u), attr %s",
            clientId, holder, name().constData());
        return false;
    }
    if (hasFlag(kLocked)) {
        HeldLocks& locks = heldLocks();
        Ferrow::MutexLocker locker(locks.mutex);
        locks.holders.erase(this);
        setFlag(kLocked, false);
    }
    const std::shared_ptr<ServerDocument> doc = document();
    if (const std::shared_ptr<ServerAttribute> self = doc ? owner() : nullptr)
        doc->attributeUnLocked(self);
    return true;
}

// Returns false only for a refused change; outside a document a change that alters nothing counts
// as success. A change that names no attribute also takes the direct way, even when a document
// exists.
bool ServerAttribute::applyThroughDocument(const ServerDocumentChange& change, uint32_t clientId)
{
    const std::shared_ptr<ServerDocument> doc = document();
    if (doc && change.attribute)
        return doc->applyChange(change, {doc->actingConnection(), clientId});
    switch (checkValueChange(change, clientId)) {
    case ValueChange::Refused:
        return false;
    case ValueChange::Unchanged:
        return true;
    case ValueChange::Apply:
        break;
    }
    applyValueChange(change);
    return true;
}

void ServerAttribute::addOperator(const std::shared_ptr<ServerAttributeOperator>& op)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!ownsKey()) {
        // The shared key stays the table's; this attribute now keeps a copy of its own beside its operators.
        const ServerAttributeKey* shared = m_key;
        auto* own = new OwnKey;
        own->name = shared->name;
        own->typeId = shared->typeId;
        own->registry = shared->registry;
        m_key = own;
        setFlag(kOwnsKey, true);
    }
    // Added to the list before the callback, so the operator already finds itself among
    // operators() there. The same operator added twice is listed twice.
    ownKey()->operators.push_back(op);
    op->addedToAttribute(*this);
}

} // namespace Korrin
