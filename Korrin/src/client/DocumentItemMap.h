#pragma once

#include "client/HolderT.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace Korrin {

// Finds the objects of a replica by local id, by the server's wire id (read id) and by this client's wire
// id (write id); all three lead to one shared holder. Every conflict is found before anything changes.
// Main thread only.
template <typename T, typename LocalId>
class DocumentItemMap
{
public:
    using Holder = HolderT<T>;
    using HolderPtr = std::shared_ptr<Holder>;

    HolderPtr addItemByLocalId(const LocalId& localId, std::shared_ptr<T> object)
    {
        if (HolderPtr holder = find(byLocalId, localId)) {
            if (holder->object != object)
                throw std::invalid_argument("addItemByLocalId");
            return holder;
        }
        auto holder = std::make_shared<Holder>(std::move(object));
        byLocalId[localId] = holder;
        return holder;
    }

    HolderPtr addItemByReadId(uint32_t readId, const LocalId& localId, std::shared_ptr<T> object)
    {
        return addItemById(byReadId, &Holder::readId, readId, localId, std::move(object), "addItemByReadId A",
                           "addItemByReadId B");
    }

    HolderPtr addItemByWriteId(uint32_t writeId, const LocalId& localId, std::shared_ptr<T> object)
    {
        return addItemById(byWriteId, &Holder::writeId, writeId, localId, std::move(object), "addItemByWriteId",
                           "addItemByWriteId");
    }

    HolderPtr findByLocalId(const LocalId& localId) const { return find(byLocalId, localId); }
    HolderPtr findByReadId(uint32_t readId) const { return find(byReadId, readId); }
    HolderPtr findByWriteId(uint32_t writeId) const { return find(byWriteId, writeId); }

    std::shared_ptr<T> findObjectByLocalId(const LocalId& localId) const { return objectOf(findByLocalId(localId)); }
    std::shared_ptr<T> findObjectByReadId(uint32_t readId) const { return objectOf(findByReadId(readId)); }
    std::shared_ptr<T> findObjectByWriteId(uint32_t writeId) const { return objectOf(findByWriteId(writeId)); }

    uint32_t writeIdByLocalId(const LocalId& localId) const
    {
        const HolderPtr holder = findByLocalId(localId);
        return holder ? holder->writeId : 0;
    }

    size_t size() const { return byLocalId.size(); }

    void clear()
    {
        byLocalId.clear();
        byWriteId.clear();
        byReadId.clear();
    }

protected:
    template <typename Key>
    using Index = std::unordered_map<Key, HolderPtr>;

    template <typename Key>
    static HolderPtr find(const Index<Key>& index, const Key& key)
    {
        const auto it = index.find(key);
        return it == index.end() ? HolderPtr() : it->second;
    }

    static std::shared_ptr<T> objectOf(const HolderPtr& holder) { return holder ? holder->object : nullptr; }

    // The holder that already carries the wire id, or null when the id is new; throws on a conflict.
    HolderPtr existingHolder(const Index<uint32_t>& index, uint32_t id, const std::shared_ptr<T>& object,
                             const char* conflict) const
    {
        HolderPtr holder = find(index, id);
        if (holder && holder->object != object)
            throw std::invalid_argument(conflict);
        return holder;
    }

    // The holder of the local id (made and stored when there is none); throws when it holds another object.
    HolderPtr holderForLocalId(const LocalId& localId, std::shared_ptr<T> object, const char* conflict)
    {
        if (HolderPtr holder = find(byLocalId, localId)) {
            if (holder->object != object)
                throw std::invalid_argument(conflict);
            return holder;
        }
        auto holder = std::make_shared<Holder>(std::move(object));
        byLocalId[localId] = holder;
        return holder;
    }

    // Gives the holder its new id; the entry under its earlier id goes, so no stale id reaches it.
    static void setId(Index<uint32_t>& index, uint32_t Holder::*field, const HolderPtr& holder, uint32_t id)
    {
        const uint32_t earlier = (*holder).*field;
        if (earlier != 0 && earlier != id) {
            const auto it = index.find(earlier);
            if (it != index.end() && it->second == holder)
                index.erase(it);
        }
        (*holder).*field = id;
        index[id] = holder;
    }

    Index<LocalId> byLocalId;
    Index<uint32_t> byWriteId;
    Index<uint32_t> byReadId;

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
