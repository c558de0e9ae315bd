#pragma once

#include "documents/ServerAttributeKey.h"
#include "documents/ServerAttributeLink.h"
#include "documents/ServerDataLock.h"
#include "documents/SubscriberWriteIds.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace Korrin {

class ServerAttributeOperator;
class ServerAttributeSimple;
class ServerAttributeVectorContainer;
class ServerDocument;
class ServerNode;
struct ServerDocumentChange;

// One named value of a server node, kept in its serialised form. Owned through shared pointers;
// belongs to the Qt main thread, like its node, and is made and linked on a store's thread with the
// node of a loaded tree. The document and the parent node are weak links, kept in one link shared with the
// node's other attributes: an attribute may outlive both.
// A canvas holds one per field of every element, so the name, type and registry live in a shared key; the
// rarely used operators live in a key of the attribute's own, made when the first operator is added. It keeps
// no weak link to itself: where a change needs the owning pointer, the parent node's list holds it (owner).
// Its flags share a word with its id, the link is shared, and a lock's holder is kept out of line while held:
// a simple attribute with its control block fits 64 bytes.
class ServerAttribute
{
public:
    ServerAttribute(ServerDocument* document, const QByteArray& name, uint32_t typeId);
    ServerAttribute(const ServerAttribute&) = delete;
    ServerAttribute& operator=(const ServerAttribute&) = delete;
    virtual ~ServerAttribute();

    virtual ServerAttributeSimple* asSimpleAttribute() { return nullptr; }
    virtual ServerAttributeVectorContainer* asVectorContainerAttribute() { return nullptr; }

    static uint64_t generateId();
    static int64_t totalAttributeCount();

    uint64_t id() const { return m_word & kIdMask; }
    const QByteArray& name() const { return m_key->name; }
    uint32_t typeId() const { return m_key->typeId; }
    bool hasValue() const { return hasFlag(kHasValue); }
    // Back to no value, for a commit taken back before anyone heard of the value it set.
    void clearHasValue() { setFlag(kHasValue, false); }
    bool isPersistent() const { return hasFlag(kPersistent); }
    // Attributes that only mirror other data are not written by the stores.
    void setPersistent(bool persistent) { setFlag(kPersistent, persistent); }

    std::shared_ptr<ServerDocument> document() const { return m_link ? m_link->document() : nullptr; }
    std::shared_ptr<ServerNode> parentNode() const { return m_link ? m_link->node() : nullptr; }
    // Set by ServerNode::addChildAttribute.
    void setDocument(ServerDocument* document);
    void setParentNode(ServerNode* node);

    // The lock as it stands (a copy: the holder is kept out of line while the lock is held).
    ServerDataLock lock() const;
    // Takes the lock for the client and tells the document, each time it succeeds.
    bool lockToClient(uint32_t clientId);
    // Frees the client's lock and tells the document; false (with a warning) when another holds it.
    bool unlockFromClient(uint32_t clientId);

    void addOperator(const std::shared_ptr<ServerAttributeOperator>& op);
    const std::vector<std::shared_ptr<ServerAttributeOperator>>& operators() const;

    // The write ids under which the document's subscribers know the attribute, by subscriber slot
    // (ServerDocumentSubscriber::setSubscriberSlot); 0 where none is kept. Kept by the subscribers' id maps
    // (ServerAttributeIdMap), so that a change reads its receivers' ids from one array instead of one hash
    // table each. Cleared when the attribute moves to another document. Main thread only.
    uint32_t subscriberWriteId(uint32_t slot) const { return m_subscriberWriteIds.at(slot); }
    void setSubscriberWriteId(uint32_t slot, uint32_t writeId);
    // True when the attribute is part of this document (compared without taking a reference).
    bool belongsTo(const std::shared_ptr<ServerDocument>& document) const
    {
        return m_link && m_link->documentLink() && m_link->documentLink()->isOf(document);
    }

protected:
    friend class ServerDocument;
    // The value step of the document's change path (ServerDocument::applyChange): checkValueChange
    // says whether the change is refused, changes nothing or is to be applied; applyValueChange
    // then applies it.
    enum class ValueChange { Refused, Unchanged, Apply };
    virtual ValueChange checkValueChange(const ServerDocumentChange&, uint32_t) const { return ValueChange::Refused; }
    virtual void applyValueChange(const ServerDocumentChange&) {}
    // A value change made on behalf of clientId and the document's acting connection: through the
    // document's change path, or, outside a document, on the value alone. Whether it was applied.
    bool applyThroughDocument(const ServerDocumentChange& change, uint32_t clientId);

    bool isLockedAgainst(uint32_t clientId) const { return hasFlag(kLocked) && lock().isLockedAgainst(clientId); }
    // The registry of the document the attribute last belonged to; null when it never had one.
    const Brisko::TypeRegistry* registry() const { return m_key->registry; }
    // Called when the document changes, so that value readers of their own follow its type registry.
    virtual void documentChanged() {}
    void markHasValue() { setFlag(kHasValue, true); }
    // A byte of the attribute kind's own, kept in the word of the id: a simple attribute keeps there how its
    // value is held.
    uint8_t kindByte() const { return uint8_t(m_word >> kKindShift); }
    void setKindByte(uint8_t kind) { m_word = (m_word & ~(uint64_t(0xFF) << kKindShift)) | (uint64_t(kind) << kKindShift); }
    // The parent node when it is part of its document's tree, else null.
    std::shared_ptr<ServerNode> attachedParent() const;
    // The pointer the parent node owns the attribute by; null for an attribute no node holds, which no
    // subscriber knows either.
    std::shared_ptr<ServerAttribute> owner() const;

private:
    // Points the attribute at the key of its name and type under the registry, shared when the table keeps it.
    // An attribute with operators keeps its own key, which holds them.
    void setKey(const QByteArray& name, uint32_t typeId, const Brisko::TypeRegistry* registry);
    void releaseKey();
    struct OwnKey;
    OwnKey* ownKey() const;

    // The word holds the id in its low 48 bits (ids count up from 1 and stay far below), the kind byte above
    // them and the flags in the top byte.
    static constexpr uint64_t kIdMask = (uint64_t(1) << 48) - 1;
    static constexpr int kKindShift = 48;
    static constexpr uint64_t kHasValue = uint64_t(1) << 56;
    static constexpr uint64_t kPersistent = uint64_t(1) << 57;
    // The key is the attribute's own (deleted with it, and holding its operators), not the table's.
    static constexpr uint64_t kOwnsKey = uint64_t(1) << 58;
    // A client holds the lock; its id is in the table of held locks.
    static constexpr uint64_t kLocked = uint64_t(1) << 59;
    bool hasFlag(uint64_t flag) const { return (m_word & flag) != 0; }
    void setFlag(uint64_t flag, bool on) { m_word = on ? (m_word | flag) : (m_word & ~flag); }
    bool ownsKey() const { return hasFlag(kOwnsKey); }

    // The document link the attribute's link names, or null.
    boost::intrusive_ptr<ServerAttributeDocumentLink> documentLink() const
    {
        return m_link ? m_link->documentLink() : nullptr;
    }

    uint64_t m_word;
    boost::intrusive_ptr<ServerAttributeLink> m_link;
    const ServerAttributeKey* m_key = nullptr;
    SubscriberWriteIds m_subscriberWriteIds;
};

} // namespace Korrin
