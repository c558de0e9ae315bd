#pragma once

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Korrin {

// What a connection's node and attribute maps share. A write id the server gave an item of the connection's
// document lives in the item itself, under the connection's subscriber slot (subscriberWriteId), and nowhere
// else: a subscriber of a large canvas then costs a few bytes per item. Only the items the client named with
// its own read ids, and the items of other documents or of a connection without a slot, have a holder in
// the map (Holders); for those the copy under the slot follows the holder. Derived names the items of a
// document by their owning pointers (forEachItem) and what it keeps besides (slotLeft). Qt main thread only.
template <typename Derived, typename T, typename Holders>
class ServerItemIdMap
{
public:
    ServerItemIdMap() = default;
    ServerItemIdMap(const ServerItemIdMap&) = delete;
    ServerItemIdMap& operator=(const ServerItemIdMap&) = delete;
    ~ServerItemIdMap() = default;

    // The connection's slot among its document's subscribers (-1: none): the write ids kept under the old
    // slot move into holders, the holders' ids are copied under the new one.
    void setSlot(int slot, const std::shared_ptr<ServerDocument>& document)
    {
        if (slot == m_slot && document == m_document)
            return;
        moveSlot(slot, document, true);
    }

    // Leaves the slot forgetting the write ids kept under it instead of moving them into holders: for a
    // connection that is going, which will never name those items again.
    void leaveSlot() { forgetSlot(); }

    // Forgets every id, keeping the slot.
    void clear()
    {
        const int slot = m_slot;
        const std::shared_ptr<ServerDocument> document = m_document;
        forgetSlot();
        m_holders.clear();
        moveSlot(slot, document, true);
    }

    // The write id of the item, 0 when the client has none for it.
    uint32_t writeIdByLocalId(const T& item) const
    {
        if (inSlot(item)) {
            if (const uint32_t writeId = item.subscriberWriteId(uint32_t(m_slot)))
                return writeId;
        }
        return m_holders.writeIdByLocalId(item.id());
    }
    uint32_t readIdByLocalId(const T& item) const { return m_holders.readIdByLocalId(item.id()); }
    std::shared_ptr<T> findObjectByReadId(uint32_t readId) const { return m_holders.findObjectByReadId(readId); }

    // The items known to the client: those with a holder and those with only a write id under the slot.
    size_t size() const { return m_holders.size() + m_slotOnly; }
    int slot() const { return m_slot; }

protected:
    // True when the item's write id for this connection is kept under the slot.
    bool inSlot(const T& item) const { return m_slot >= 0 && item.belongsTo(m_document); }
    // True when the item has a write id under the slot and no holder.
    bool slotOnly(const T& item) const
    {
        return inSlot(item) && item.subscriberWriteId(uint32_t(m_slot)) != 0 && !m_holders.contains(item.id());
    }
    // Sets the write id under the slot of an item that has no holder (0 forgets it).
    void setSlotOnly(T& item, uint32_t writeId)
    {
        const bool had = item.subscriberWriteId(uint32_t(m_slot)) != 0;
        item.setSubscriberWriteId(uint32_t(m_slot), writeId);
        m_slotOnly = m_slotOnly + (writeId != 0) - had;
    }
    // The copy under the slot of a holder's write id.
    void copyHolder(const std::shared_ptr<T>& object, uint32_t writeId)
    {
        if (object && inSlot(*object))
            object->setSubscriberWriteId(uint32_t(m_slot), writeId);
    }

    // Calls visit with the owning pointer of every node of the document's trees (root and transient root),
    // parents first.
    template <typename Visit>
    static void forEachNode(const ServerDocument& document, Visit&& visit)
    {
        std::vector<std::shared_ptr<ServerNode>> pending{document.rootNode(), document.transientRootNode()};
        while (!pending.empty()) {
            const std::shared_ptr<ServerNode> node = std::move(pending.back());
            pending.pop_back();
            if (!node)
                continue;
            visit(node);
            for (const auto& [name, child] : node->children())
                pending.push_back(child);
        }
    }

    // Leaves the slot, forgetting the write ids kept under it; a map does so before it goes, so that the
    // next subscriber in the slot finds none of them.
    void forgetSlot() { moveSlot(-1, nullptr, false); }

    Holders m_holders;
    int m_slot = -1;
    std::shared_ptr<ServerDocument> m_document;
    size_t m_slotOnly = 0;

private:
    // Leaves the slot: every write id under it is taken off the items, those without a holder going into
    // one (keep) or forgotten; then the holders' ids are copied under the new slot.
    void moveSlot(int slot, const std::shared_ptr<ServerDocument>& document, bool keep)
    {
        if (m_slot >= 0) {
            const uint32_t old = uint32_t(m_slot);
            m_holders.forEachHolder([&](const std::shared_ptr<T>& object, uint32_t) {
                if (object && inSlot(*object))
                    object->setSubscriberWriteId(old, 0);
            });
            Derived::forEachItem(*m_document, [&](const std::shared_ptr<T>& owner) {
                T& item = *owner;
                const uint32_t writeId = item.subscriberWriteId(old);
                if (writeId == 0)
                    return;
                item.setSubscriberWriteId(old, 0);
                if (keep && !m_holders.contains(item.id()))
                    static_cast<Derived*>(this)->keepInHolder(owner, writeId);
            });
            static_cast<Derived*>(this)->slotLeft();
        }
        m_slotOnly = 0;
        m_slot = slot;
        m_document = slot >= 0 ? document : nullptr;
        if (m_slot < 0)
            return;
        m_holders.forEachHolder([&](const std::shared_ptr<T>& object, uint32_t writeId) { copyHolder(object, writeId); });
    }
};

} // namespace Korrin
