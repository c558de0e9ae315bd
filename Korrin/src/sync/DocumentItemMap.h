#pragma once

#include "sync/HolderT.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace Korrin {

// The wire numbers of one kind of item for one connection or transaction state: holders by the server's
// local id, by the write id the server gave the item and by the read id the client gave it.
// Qt main thread only.
template <typename T, typename LocalId = uint64_t>
class DocumentItemMap
{
public:
    using Holder = HolderT<T>;
    using HolderPtr = std::shared_ptr<Holder>;

    // Binds the client's read id to the object. Throws std::invalid_argument when the read id or the local id
    // is bound to another object.
    HolderPtr addItemByReadId(uint32_t readId, LocalId localId, const std::shared_ptr<T>& object)
    {
        return bind(m_byReadId, &Holder::readId, readId, localId, object, "addItemByReadId A", "addItemByReadId B");
    }

    // Binds the server's write id to the object, with the same rules.
    HolderPtr addItemByWriteId(uint32_t writeId, LocalId localId, const std::shared_ptr<T>& object)
    {
        return bind(m_byWriteId, &Holder::writeId, writeId, localId, object, "addItemByWriteId", "addItemByReadId B");
    }

    std::shared_ptr<T> findObjectByReadId(uint32_t readId) const { return objectIn(m_byReadId, readId); }
    std::shared_ptr<T> findObjectByWriteId(uint32_t writeId) const { return objectIn(m_byWriteId, writeId); }
    std::shared_ptr<T> findObjectByLocalId(LocalId localId) const { return objectIn(m_byLocalId, localId); }

    HolderPtr holderByLocalId(LocalId localId) const { return holderIn(m_byLocalId, localId); }
    HolderPtr holderByReadId(uint32_t readId) const { return holderIn(m_byReadId, readId); }

    uint32_t writeIdByLocalId(LocalId localId) const
    {
        const HolderPtr holder = holderIn(m_byLocalId, localId);
        return holder ? holder->writeId : 0;
    }

    uint32_t readIdByLocalId(LocalId localId) const
    {
        const HolderPtr holder = holderIn(m_byLocalId, localId);
        return holder ? holder->readId : 0;
    }

    // Removes the item from all three maps; the removed object, or null when the local id was unknown.
    std::shared_ptr<T> eraseByLocalId(LocalId localId)
    {
        const auto it = m_byLocalId.find(localId);
        if (it == m_byLocalId.end())
            return nullptr;
        const HolderPtr holder = it->second;
        m_byLocalId.erase(it);
        eraseIfSame(m_byWriteId, holder->writeId, holder);
        eraseIfSame(m_byReadId, holder->readId, holder);
        return holder->object;
    }

    void clear()
    {
        m_byLocalId.clear();
        m_byWriteId.clear();
        m_byReadId.clear();
    }

    const std::unordered_map<LocalId, HolderPtr>& byLocalId() const { return m_byLocalId; }
    const std::unordered_map<uint32_t, HolderPtr>& byWriteId() const { return m_byWriteId; }
    const std::unordered_map<uint32_t, HolderPtr>& byReadId() const { return m_byReadId; }

protected:
    using WireMap = std::unordered_map<uint32_t, HolderPtr>;

    // The common rule of both bindings: a wire id or local id already bound to another object throws.
    HolderPtr bind(WireMap& wireMap, uint32_t Holder::*field, uint32_t wireId, LocalId localId,
                   const std::shared_ptr<T>& object, const char* wireTaken, const char* localTaken)
    {
        if (const auto it = wireMap.find(wireId); it != wireMap.end()) {
            if (it->second->object != object)
                throw std::invalid_argument(wireTaken);
            return it->second;
        }
        HolderPtr holder;
        if (const auto it = m_byLocalId.find(localId); it != m_byLocalId.end() && it->second->object) {
            if (it->second->object != object)
                throw std::invalid_argument(localTaken);
            holder = it->second;
        } else {
            holder = std::make_shared<Holder>();
            holder->object = object;
            m_byLocalId[localId] = holder;
        }
        holder.get()->*field = wireId;
        wireMap[wireId] = holder;
        return holder;
    }

    WireMap& readMap() { return m_byReadId; }
    WireMap& writeMap() { return m_byWriteId; }

private:
    template <typename Map, typename Key>
    static HolderPtr holderIn(const Map& map, const Key& key)
    {
        const auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    }

    template <typename Map, typename Key>
    static std::shared_ptr<T> objectIn(const Map& map, const Key& key)
    {
        const HolderPtr holder = holderIn(map, key);
        return holder ? holder->object : nullptr;
    }

    static void eraseIfSame(WireMap& map, uint32_t wireId, const HolderPtr& holder)
    {
        if (wireId == 0)
            return;
        const auto it = map.find(wireId);
        if (it != map.end() && it->second == holder)
            map.erase(it);
    }

    std::unordered_map<LocalId, HolderPtr> m_byLocalId;
    WireMap m_byWriteId;
    WireMap m_byReadId;
};

} // namespace Korrin
