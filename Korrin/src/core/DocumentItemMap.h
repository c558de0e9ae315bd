#pragma once

#include "core/HolderT.h"
#include "core/ItemMapTraits.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

namespace Korrin {

// Finds the items of one kind by local id, by read id and by write id; all three lead to one shared
// holder. Every conflict is found before anything changes. Qt main thread only.
//
// A server looks up a receiver's wire id once per receiver of every change, so the indexes are open-addressing
// tables (one probe in a flat array, no node per entry); their iteration order is unspecified, as before.
//
// Without IndexesWriteIds the write id is kept in the holder alone: a map whose write ids all come from its
// owner's own counter never meets a write id bound to another item, and saves one table entry per item.
template <typename T, typename LocalId, typename H = HolderT<T>, bool IndexesWriteIds = true>
class DocumentItemMap
{
public:
    using Holder = H;
    using HolderPtr = std::shared_ptr<Holder>;
    using Traits = ItemMapTraits<T>;
    template <typename Key>
    using Index = boost::unordered_flat_map<Key, HolderPtr>;

    // The holder of the local id; throws "addItemByLocalId" when it holds another object.
    HolderPtr addItemByLocalId(const LocalId& localId, std::shared_ptr<T> object)
    {
        return holderForLocalId(localId, std::move(object), "addItemByLocalId");
    }

    // Binds the read id to the object's holder; throws when the read id or the local id holds another object.
    HolderPtr addItemByReadId(uint32_t readId, const LocalId& localId, std::shared_ptr<T> object)
    {
        return addItemById(m_byReadId, &Holder::readId, readId, localId, std::move(object), "addItemByReadId A",
                           "addItemByReadId B");
    }

    // Binds the write id to the object's holder, with the same rules.
    HolderPtr addItemByWriteId(uint32_t writeId, const LocalId& localId, std::shared_ptr<T> object)
    {
        if constexpr (!IndexesWriteIds)
            return holderWithWriteId(writeId, localId, std::move(object));
        return addItemById(m_byWriteId, &Holder::writeId, writeId, localId, std::move(object), "addItemByWriteId",
                           Traits::writeIdLocalConflict);
    }

    HolderPtr holderByLocalId(const LocalId& localId) const { return find(m_byLocalId, localId); }
    bool contains(const LocalId& localId) const { return m_byLocalId.contains(localId); }
    HolderPtr holderByReadId(uint32_t readId) const { return find(m_byReadId, readId); }
    HolderPtr holderByWriteId(uint32_t writeId) const
    {
        static_assert(IndexesWriteIds, "this map keeps no index by write id");
        return find(m_byWriteId, writeId);
    }

    std::shared_ptr<T> findObjectByLocalId(const LocalId& localId) const { return objectOf(holderByLocalId(localId)); }
    std::shared_ptr<T> findObjectByReadId(uint32_t readId) const { return objectOf(holderByReadId(readId)); }
    std::shared_ptr<T> findObjectByWriteId(uint32_t writeId) const { return objectOf(holderByWriteId(writeId)); }

    // The ids by local id read the holder in place, without taking a reference to it.
    uint32_t writeIdByLocalId(const LocalId& localId) const
    {
        const Holder* holder = peek(m_byLocalId, localId);
        return holder ? holder->writeId : 0;
    }

    uint32_t readIdByLocalId(const LocalId& localId) const
    {
        const Holder* holder = peek(m_byLocalId, localId);
        return holder ? holder->readId : 0;
    }

    // Removes the holder from all three indexes; the removed object, or null when the local id was unknown.
    std::shared_ptr<T> eraseByLocalId(const LocalId& localId)
    {
        const auto it = m_byLocalId.find(localId);
        if (it == m_byLocalId.end())
            return nullptr;
        const HolderPtr holder = it->second;
        m_byLocalId.erase(it);
        if (!holder)
            return nullptr;
        if constexpr (IndexesWriteIds)
            eraseId(m_byWriteId, holder->writeId, holder);
        eraseId(m_byReadId, holder->readId, holder);
        return holder->object;
    }

    // Unbinds the write id: its holder keeps its other ids and shows write id 0; false when the id was unbound.
    bool forgetWriteId(uint32_t writeId)
    {
        static_assert(IndexesWriteIds, "this map keeps no index by write id");
        const auto it = m_byWriteId.find(writeId);
        if (it == m_byWriteId.end())
            return false;
        if (it->second)
            it->second->writeId = 0;
        m_byWriteId.erase(it);
        return true;
    }

    size_t size() const { return m_byLocalId.size(); }

    // Makes room for count items by local and write id, so that a large introduction does not rehash.
    void reserve(size_t count)
    {
        m_byLocalId.reserve(count);
        if constexpr (IndexesWriteIds)
            m_byWriteId.reserve(count);
    }

    // True when the indexes a write-id introduction fills are most of the way to their next rehash. Many
    // receivers of one document fill their maps in step, so they would all rehash within the same change; a
    // server grows each ahead of time instead, one receiver at a time (growAhead).
    bool nearGrowth() const { return nearGrowth(m_byLocalId) || nearGrowth(m_byWriteId); }
    void growAhead()
    {
        growAhead(m_byLocalId);
        growAhead(m_byWriteId);
    }

    void clear()
    {
        m_byLocalId.clear();
        m_byWriteId.clear();
        m_byReadId.clear();
    }

    const Index<LocalId>& byLocalId() const { return m_byLocalId; }
    // Calls visit(object, write id) for every holder, in no particular order.
    template <typename Visit>
    void forEachHolder(Visit&& visit) const
    {
        for (const auto& [localId, holder] : m_byLocalId) {
            if (holder)
                visit(holder->object, holder->writeId);
        }
    }
    const Index<uint32_t>& byWriteId() const
    {
        static_assert(IndexesWriteIds, "this map keeps no index by write id");
        return m_byWriteId;
    }
    const Index<uint32_t>& byReadId() const { return m_byReadId; }

protected:
    // Five eighths of the way leaves room for the many insertions that come before a deferred growth runs.
    static bool nearGrowth(size_t size, size_t limit) { return size >= 16 && size * 8 >= limit * 5; }
    template <typename Key>
    static bool nearGrowth(const Index<Key>& index) { return nearGrowth(index.size(), index.max_load()); }
    // Twice the entries' room for an index near its growth; the others stay as they are.
    template <typename Key>
    static void growAhead(Index<Key>& index)
    {
        if (nearGrowth(index))
            index.reserve(2 * index.size());
    }

    template <typename Key>
    static HolderPtr find(const Index<Key>& index, const Key& key)
    {
        const auto it = index.find(key);
        return it == index.end() ? HolderPtr() : it->second;
    }

    template <typename Key>
    static const Holder* peek(const Index<Key>& index, const Key& key)
    {
        const auto it = index.find(key);
        return it == index.end() ? nullptr : it->second.get();
    }

    static std::shared_ptr<T> objectOf(const HolderPtr& holder) { return holder ? holder->object : nullptr; }

    // The holder of the local id given the write id, for a map that keeps no index by write id.
    HolderPtr holderWithWriteId(uint32_t writeId, const LocalId& localId, std::shared_ptr<T> object)
    {
        HolderPtr holder = holderForLocalId(localId, std::move(object), Traits::writeIdLocalConflict);
        holder->writeId = writeId;
        return holder;
    }

    // The holder that already carries the wire id, or null when the id is new; throws on a conflict.
    static HolderPtr existingHolder(const Index<uint32_t>& index, uint32_t id, const std::shared_ptr<T>& object,
                                    const char* conflict)
    {
        HolderPtr holder = find(index, id);
        if (holder && holder->object != object)
            throw std::invalid_argument(conflict);
        return holder;
    }

    // The holder of the local id, made and stored when there is none (or it holds no object); throws when it
    // holds another object.
    HolderPtr holderForLocalId(const LocalId& localId, std::shared_ptr<T> object, const char* conflict)
    {
        // One look-up finds the entry or makes its slot; a conflict leaves an existing entry as it was.
        HolderPtr& slot = m_byLocalId.try_emplace(localId).first->second;
        if (slot && slot->object) {
            if (slot->object != object)
                throw std::invalid_argument(conflict);
            return slot;
        }
        slot = std::make_shared<Holder>(std::move(object));
        return slot;
    }

    // Gives the holder its new id; the entry under its earlier id goes, so no stale id reaches it.
    static void setId(Index<uint32_t>& index, uint32_t Holder::*field, const HolderPtr& holder, uint32_t id)
    {
        const uint32_t earlier = (*holder).*field;
        if (earlier != id)
            eraseId(index, earlier, holder);
        (*holder).*field = id;
        index[id] = holder;
    }

    // Drops the entry under id only when it still leads to this holder.
    static void eraseId(Index<uint32_t>& index, uint32_t id, const HolderPtr& holder)
    {
        if (id == 0)
            return;
        const auto it = index.find(id);
        if (it != index.end() && it->second == holder)
            index.erase(it);
    }

    Index<LocalId> m_byLocalId;
    Index<uint32_t> m_byWriteId;
    Index<uint32_t> m_byReadId;

private:
    HolderPtr addItemById(Index<uint32_t>& index, uint32_t Holder::*field, uint32_t id, const LocalId& localId,
                          std::shared_ptr<T> object, const char* idConflict, const char* localConflict)
    {
        if (HolderPtr holder = existingHolder(index, id, object, idConflict))
            return holder;
        HolderPtr holder = holderForLocalId(localId, std::move(object), localConflict);
        setId(index, field, holder, id);
        return holder;
    }
};

} // namespace Korrin
