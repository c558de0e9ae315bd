#pragma once

#include "documents/ServerNode.h"
#include "sync/ServerHolderTable.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHashFunctions>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Korrin {

// The nodes a connection keeps itself (ServerNodeIdMap): one entry per node holding the node, both wire ids
// and the first GUID that leads to it, in a ServerHolderTable that finds it by the node's own local id and by
// read id; the GUIDs lead to the local id in a table of their own. The write ids come from the
// connection's own counter, so nothing indexes them. A node may be reached by several GUIDs (the rare
// others are listed apart); a GUID bound to another node leaves the node it led to. Conflicts throw the
// texts of NodeItemMap, found before anything changes. Qt main thread only.
class ServerNodeHolders
{
public:
    // The ids and the GUID change in place: the table finds an entry by its node alone. A GUID that leads
    // to the entry is never null (an empty one is kept as a non-null empty text), so a null one says the
    // entry has none.
    struct Entry
    {
        std::shared_ptr<ServerNode> object;
        mutable QByteArray guid;
        mutable uint32_t readId = 0;
        mutable uint32_t writeId = 0;
    };

    // Binds the read id and the GUID to the node's entry; throws "addItemByReadId A2" when the read id names
    // another node, "addItemByReadId B2" when the local id holds another one.
    void addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId, std::shared_ptr<ServerNode> node);
    // Gives the node's entry the write id and binds the GUID; throws "addItemByReadId B" when the local id
    // holds another node. The entry as it now is.
    const Entry& addItemByWriteId(uint32_t writeId, const QByteArray& guid, uint64_t localId,
                                  std::shared_ptr<ServerNode> node);
    // Removes the entry with its ids and every GUID that leads to it; the removed node, or null when the
    // local id was unknown.
    std::shared_ptr<ServerNode> eraseByLocalId(uint64_t localId);

    bool contains(uint64_t localId) const { return m_table.find(localId) != nullptr; }
    uint32_t writeIdByLocalId(uint64_t localId) const;
    uint32_t readIdByLocalId(uint64_t localId) const;
    std::shared_ptr<ServerNode> findObjectByReadId(uint32_t readId) const;
    std::shared_ptr<ServerNode> findObjectByGuid(const QByteArray& guid) const;

    size_t size() const { return m_table.size(); }
    // Makes room for count entries reached by GUID, so that a large introduction does not rehash.
    void reserve(size_t count);
    // True when a table an introduction fills is most of the way to its next rehash; growAhead grows it
    // then, so that many receivers of one document do not all rehash within one change.
    bool nearGrowth() const;
    void growAhead();
    void clear();

    // Calls visit(node, write id) for every entry, in no particular order.
    template <typename Visit>
    void forEachHolder(Visit&& visit) const
    {
        m_table.forEach([&](const Entry& entry) { visit(entry.object, entry.writeId); });
    }

    struct GuidHash
    {
        size_t operator()(const QByteArray& guid) const { return qHash(guid); }
    };

private:
    // The slot of the local id's entry, made when there is none; throws conflict when it holds another node.
    // A null node has no entry: kNoSlot.
    uint32_t slotFor(uint64_t localId, std::shared_ptr<ServerNode> node, const char* conflict);
    const Entry* find(uint64_t localId) const { return m_table.find(localId); }
    // Points the GUID at the entry; a GUID that led to another entry leaves that entry.
    void bindGuid(const QByteArray& guid, const Entry& entry);
    // Drops the GUID's index entry when it leads to the local id.
    void unbindGuid(const QByteArray& guid, uint64_t localId);
    // Takes the GUID off the entry it led to: its own GUID is replaced by the first of its others, if any.
    void dropGuidOf(const Entry& entry, const QByteArray& guid);

    ServerHolderTable<Entry> m_table;
    boost::unordered_flat_map<QByteArray, uint64_t, GuidHash> m_byGuid;
    // The GUIDs that lead to an entry besides its own, by local id (most entries have none).
    boost::unordered_flat_map<uint64_t, QByteArrayList> m_moreGuidsOf;
};

} // namespace Korrin
