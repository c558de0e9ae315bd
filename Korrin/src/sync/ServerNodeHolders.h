#pragma once

#include "documents/ServerNode.h"
#include "sync/ServerHolderTable.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHashFunctions>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Korrin {

// The nodes a connection keeps itself (ServerNodeIdMap): one entry per node holding the node and both wire
// ids, in a ServerHolderTable that finds it by the node's own local id and by read id. A node's own GUID
// leads to its entry through a set of slots keyed by the GUID the node itself holds, so that the entry keeps
// no copy of it and the index no text; the rare other GUIDs that lead to an entry are listed apart. The
// write ids come from the connection's own counter, so nothing indexes them. A GUID bound to another node
// leaves the node it led to. Conflicts throw the texts of NodeItemMap, found before anything changes. Qt main
// thread only.
class ServerNodeHolders
{
public:
    // The ids change in place: the table finds an entry by its node alone.
    struct Entry
    {
        std::shared_ptr<ServerNode> object;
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

private:
    struct GuidHash
    {
        size_t operator()(const QByteArray& guid) const { return qHash(guid); }
    };
    static constexpr uint32_t kNoSlot = ServerHolderTable<Entry>::kNoSlot;

    // Hashes and compares a slot by the own GUID of the node its entry holds.
    struct OwnGuidKey
    {
        using is_transparent = void;

        const ServerHolderTable<Entry>* table;

        const QByteArray& guidOf(uint32_t slot) const { return table->entry(slot).object->guid; }
        size_t operator()(uint32_t slot) const { return qHash(guidOf(slot)); }
        size_t operator()(const QByteArray& guid) const { return qHash(guid); }
        bool operator()(uint32_t a, uint32_t b) const { return guidOf(a) == guidOf(b); }
        bool operator()(const QByteArray& guid, uint32_t slot) const { return guid == guidOf(slot); }
        bool operator()(uint32_t slot, const QByteArray& guid) const { return guid == guidOf(slot); }
    };
    using OwnGuidSet = boost::unordered_flat_set<uint32_t, OwnGuidKey, OwnGuidKey>;

    // The slot of the local id's entry, made when there is none; throws conflict when it holds another node.
    // A null node has no entry: kNoSlot.
    uint32_t slotFor(uint64_t localId, std::shared_ptr<ServerNode> node, const char* conflict);
    const Entry* find(uint64_t localId) const { return m_table.find(localId); }
    // The slot the GUID leads to, kNoSlot when none.
    uint32_t slotByGuid(const QByteArray& guid) const;
    // Points the GUID at the slot's entry; a GUID that led to another entry leaves that entry.
    void bindGuid(const QByteArray& guid, uint32_t slot);
    // Takes the GUID off whatever entry it leads to.
    void dropGuid(const QByteArray& guid);
    // Takes every GUID off the slot's entry, before the entry goes.
    void dropGuidsOf(uint32_t slot);

    ServerHolderTable<Entry> m_table;
    // The slots whose node's own GUID leads to them: nearly every entry.
    OwnGuidSet m_byOwnGuid{0, OwnGuidKey{&m_table}, OwnGuidKey{&m_table}};
    // The slots whose node's own GUID was bound to another entry (the node's GUID then leads elsewhere).
    boost::unordered_flat_set<uint32_t> m_ownGuidTaken;
    // The GUIDs that lead to an entry other than its node's own, to its local id, and the same by local id.
    boost::unordered_flat_map<QByteArray, uint64_t, GuidHash> m_byOtherGuid;
    boost::unordered_flat_map<uint64_t, QByteArrayList> m_otherGuidsOf;
};

} // namespace Korrin
