#pragma once

#include "core/DenseIdIndex.h"
#include "documents/ServerAttribute.h"
#include "sync/ServerEntryByOwnId.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Korrin {

// The attributes a connection keeps itself (ServerAttributeIdMap): one entry holding the attribute and both
// wire ids, in an open-addressing table keyed by the attribute's own local id (no key stored beside it), and
// the read ids in a dense index, since a client hands them out from its own counter. The write ids come from
// the connection's own counter, so nothing indexes them. Conflicts throw the texts of DocumentItemMap, found
// before anything changes. Qt main thread only.
class ServerAttributeHolders
{
public:
    // The ids change in place: the table keys an entry by its attribute alone.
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

    bool contains(uint64_t localId) const { return m_byLocalId.contains(LocalId{localId}); }
    uint32_t writeIdByLocalId(uint64_t localId) const;
    uint32_t readIdByLocalId(uint64_t localId) const;
    std::shared_ptr<ServerAttribute> findObjectByReadId(uint32_t readId) const;

    size_t size() const { return m_byLocalId.size(); }
    // Makes room for count entries, so that a large introduction does not rehash.
    void reserve(size_t count) { m_byLocalId.reserve(count); }
    // As DocumentItemMap: true when the table is most of the way to its next rehash; growAhead grows it
    // then, so that many receivers of one document do not all rehash within one change.
    bool nearGrowth() const;
    void growAhead();
    void clear();

    // Calls visit(attribute, write id) for every entry, in no particular order.
    template <typename Visit>
    void forEachHolder(Visit&& visit) const
    {
        for (const Entry& entry : m_byLocalId)
            visit(entry.object, entry.writeId);
    }

private:
    using ByLocalId = ServerEntryByOwnId<Entry>;
    using LocalId = ByLocalId::LocalId;

    // The entry of the local id, made when there is none; throws when it holds another attribute. A null
    // attribute has no entry: it yields an empty one that nothing keeps.
    const Entry& entryFor(uint64_t localId, std::shared_ptr<ServerAttribute> object);
    const Entry* find(uint64_t localId) const;

    boost::unordered_flat_set<Entry, ByLocalId, ByLocalId> m_byLocalId;
    // The local id of each read id.
    DenseIdIndex<uint64_t> m_byReadId;
};

} // namespace Korrin
