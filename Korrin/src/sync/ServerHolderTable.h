#pragma once

#include "core/DenseIdIndex.h"

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Korrin {

// The entries a connection's node or attribute map keeps itself (ServerNodeHolders, ServerAttributeHolders),
// each holding its item (entry.object) and the item's wire ids. The entries live in slots that never move
// once their chunk is full, so that the index by local id and the index by read id each hold a 4-byte slot
// number instead of a copy of the entry or a 64-bit id: the table by local id hashes the item an entry
// holds, and the read ids, which a client hands out from its own counter, go to a dense index. Slots freed
// are taken again first. Qt main thread only.
template <typename Entry>
class ServerHolderTable
{
public:
    static constexpr uint32_t kNoSlot = UINT32_MAX;

    ServerHolderTable() : m_byLocalId(0, SlotKey{this}, SlotKey{this}) {}
    // The index by local id reaches the entries through this table.
    ServerHolderTable(const ServerHolderTable&) = delete;
    ServerHolderTable& operator=(const ServerHolderTable&) = delete;

    // The slot of the entry that holds the item with the local id, kNoSlot when none does.
    uint32_t slotOf(uint64_t localId) const
    {
        const auto it = m_byLocalId.find(LocalId{localId});
        return it == m_byLocalId.end() ? kNoSlot : *it;
    }
    // The slot the read id leads to, kNoSlot when it leads nowhere.
    uint32_t slotByReadId(uint32_t readId) const
    {
        const std::optional<uint32_t> bound = m_byReadId.find(readId);
        return bound ? *bound - 1 : kNoSlot;
    }
    const Entry& entry(uint32_t slot) const { return m_chunks[slot / kChunk][slot % kChunk]; }
    const Entry* find(uint64_t localId) const
    {
        const uint32_t slot = slotOf(localId);
        return slot == kNoSlot ? nullptr : &entry(slot);
    }

    // Keeps the entry, whose item has none yet; its slot. The entry holds no read id.
    uint32_t insert(Entry held)
    {
        const uint32_t slot = freeSlot();
        Entry& kept = place(slot);
        kept = std::move(held);
        kept.readId = 0;
        m_byLocalId.insert(slot);
        return slot;
    }
    // Removes the entry of the slot with the read id that leads to it; the entry as it was.
    Entry take(uint32_t slot)
    {
        Entry& held = place(slot);
        m_byReadId.eraseIf(held.readId, slot + 1);
        m_byLocalId.erase(slot);
        Entry taken = std::move(held);
        held = Entry();
        m_free.push_back(slot);
        return taken;
    }

    // Leads the read id to the slot's entry, replacing what it led to, and gives the entry the read id.
    void bindReadId(uint32_t slot, uint32_t readId)
    {
        place(slot).readId = readId;
        m_byReadId.set(readId, slot + 1);
    }
    // Drops the read id when it leads to the slot.
    void unbindReadId(uint32_t readId, uint32_t slot) { m_byReadId.eraseIf(readId, slot + 1); }

    size_t size() const { return m_byLocalId.size(); }
    // Makes room for count entries, so that a large introduction does not rehash.
    void reserve(size_t count)
    {
        m_byLocalId.reserve(count);
        m_chunks.reserve((count + kChunk - 1) / kChunk);
    }
    // True when the index by local id is five eighths of the way to its next rehash: that leaves room for
    // the many insertions that come before a deferred growth runs (growAhead), so that many receivers of one
    // document do not all rehash within one change.
    bool nearGrowth() const { return size() >= 16 && size() * 8 >= m_byLocalId.max_load() * 5; }
    void growAhead()
    {
        if (nearGrowth())
            m_byLocalId.reserve(2 * size());
    }
    void clear()
    {
        m_byLocalId.clear();
        m_byReadId.clear();
        m_chunks.clear();
        m_free.clear();
        m_used = 0;
    }

    // Calls visit(entry) for every entry, in no particular order.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        for (const uint32_t slot : m_byLocalId)
            visit(entry(slot));
    }

private:
    // Slots per chunk: a large map wastes at most one chunk's room; the first chunk grows as it fills, so
    // that a connection that names a few items keeps room for a few.
    static constexpr uint32_t kChunk = 256;

    struct LocalId
    {
        uint64_t id;
    };
    // Hashes and compares a slot by the local id of the item its entry holds.
    struct SlotKey
    {
        using is_transparent = void;

        const ServerHolderTable* table;

        uint64_t idOf(uint32_t slot) const { return table->entry(slot).object->id(); }
        size_t operator()(uint32_t slot) const { return boost::hash<uint64_t>()(idOf(slot)); }
        size_t operator()(LocalId key) const { return boost::hash<uint64_t>()(key.id); }
        bool operator()(uint32_t a, uint32_t b) const { return idOf(a) == idOf(b); }
        bool operator()(LocalId key, uint32_t slot) const { return key.id == idOf(slot); }
        bool operator()(uint32_t slot, LocalId key) const { return key.id == idOf(slot); }
    };

    Entry& place(uint32_t slot) { return m_chunks[slot / kChunk][slot % kChunk]; }

    uint32_t freeSlot()
    {
        if (!m_free.empty()) {
            const uint32_t slot = m_free.back();
            m_free.pop_back();
            return slot;
        }
        const uint32_t slot = m_used++;
        if (slot % kChunk == 0 && slot / kChunk == m_chunks.size()) {
            m_chunks.emplace_back();
            // A chunk after the first is made whole at once and never moves.
            if (slot > 0)
                m_chunks.back().reserve(kChunk);
        }
        std::vector<Entry>& chunk = m_chunks[slot / kChunk];
        if (chunk.size() == chunk.capacity())
            chunk.reserve(std::min<size_t>(kChunk, std::max<size_t>(4, 2 * chunk.capacity())));
        chunk.emplace_back();
        return slot;
    }

    std::vector<std::vector<Entry>> m_chunks;
    uint32_t m_used = 0;
    std::vector<uint32_t> m_free;
    boost::unordered_flat_set<uint32_t, SlotKey, SlotKey> m_byLocalId;
    // The slot of each read id, plus one (nought marks a free place).
    DenseIdIndex<uint32_t> m_byReadId;
};

} // namespace Korrin
