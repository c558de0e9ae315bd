#pragma once

#include "documents/ServerAttribute.h"
#include "sync/ServerHolderTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Korrin {

// The attributes a connection keeps itself (ServerAttributeIdMap): one entry holding the attribute and both
// wire ids, in a ServerHolderTable that finds it by the attribute's own local id and by read id. The write
// ids come from the connection's own counter, so nothing indexes them. Conflicts throw the texts of DocumentItemMap, found
// before anything changes. Qt main thread only.
class ServerAttributeHolders
{
public:
    // The ids change in place: the table finds an entry by its attribute alone.
    struct Entry
    {
        std::shared_ptr<ServerAttribute> object;
        mutable uint32_t readId = 0;
        mutable uint32_t writeId = 0;
    };

    // Binds the read id to the attribute's entry; throws "addItemByReadId A" when the read id names another
    // attribute, "addItemByReadId B" when the local id holds another one.
    void addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object);
    // Gives the attribute's entry the write id; throws "addItemByReadId B" when the local id holds another
    // attribute. The entry as it now is.
    const Entry& addItemByWriteId(uint32_t writeId, uint64_t localId, std::shared_ptr<ServerAttribute> object);
    // Removes the entry with both its ids; the removed attribute, or null when the local id was unknown.
    std::shared_ptr<ServerAttribute> eraseByLocalId(uint64_t localId);

    bool contains(uint64_t localId) const { return m_table.find(localId) != nullptr; }
    uint32_t writeIdByLocalId(uint64_t localId) const;
    uint32_t readIdByLocalId(uint64_t localId) const;
    std::shared_ptr<ServerAttribute> findObjectByReadId(uint32_t readId) const;

    size_t size() const { return m_table.size(); }
    // Makes room for count entries, so that a large introduction does not rehash.
    void reserve(size_t count) { m_table.reserve(count); }
    // As DocumentItemMap: true when the table is most of the way to its next rehash; growAhead grows it
    // then, so that many receivers of one document do not all rehash within one change.
    bool nearGrowth() const { return m_table.nearGrowth(); }
    void growAhead() { m_table.growAhead(); }
    void clear() { m_table.clear(); }

    // Calls visit(attribute, write id) for every entry, in no particular order.
    template <typename Visit>
    void forEachHolder(Visit&& visit) const
    {
        m_table.forEach([&](const Entry& entry) { visit(entry.object, entry.writeId); });
    }

private:
    // The slot of the local id's entry, made when there is none; throws when it holds another attribute. A
    // null attribute has no entry: kNoSlot.
    uint32_t slotFor(uint64_t localId, std::shared_ptr<ServerAttribute> object);

    ServerHolderTable<Entry> m_table;
};

} // namespace Korrin
