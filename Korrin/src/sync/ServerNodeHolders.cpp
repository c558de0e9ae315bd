#include "sync/ServerNodeHolders.h"

#include <stdexcept>

namespace Korrin {

namespace {

// Five eighths of the way leaves room for the many insertions that come before a deferred growth runs.
template <typename Table>
bool tableNearGrowth(const Table& table)
{
    return table.size() >= 16 && table.size() * 8 >= table.max_load() * 5;
}

template <typename Table>
void growTableAhead(Table& table)
{
    if (tableNearGrowth(table))
        table.reserve(2 * table.size());
}

} // namespace

void ServerNodeHolders::addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId,
                                        std::shared_ptr<ServerNode> node)
{
    if (const uint32_t bound = m_table.slotByReadId(readId); bound != kNoSlot) {
        if (m_table.entry(bound).object != node)
            throw std::invalid_argument("addItemByReadId A2");
        bindGuid(guid, bound);
        return;
    }
    const uint32_t slot = slotFor(localId, std::move(node), "addItemByReadId B2");
    if (slot == kNoSlot)
        return;
    // The entry's earlier read id goes, so that no stale id reaches it.
    const uint32_t earlier = m_table.entry(slot).readId;
    if (earlier != readId && earlier != 0)
        m_table.unbindReadId(earlier, slot);
    m_table.bindReadId(slot, readId);
    bindGuid(guid, slot);
}

const ServerNodeHolders::Entry& ServerNodeHolders::addItemByWriteId(uint32_t writeId, const QByteArray& guid,
                                                                    uint64_t localId, std::shared_ptr<ServerNode> node)
{
    static const Entry kNone;
    const uint32_t slot = slotFor(localId, std::move(node), "addItemByReadId B");
    if (slot == kNoSlot)
        return kNone;
    const Entry& entry = m_table.entry(slot);
    entry.writeId = writeId;
    bindGuid(guid, slot);
    return entry;
}

std::shared_ptr<ServerNode> ServerNodeHolders::eraseByLocalId(uint64_t localId)
{
    const uint32_t slot = m_table.slotOf(localId);
    if (slot == kNoSlot)
        return nullptr;
    // Read id 0 may still lead here beside the entry's own: a node keeps it when it takes another read id.
    m_table.unbindReadId(0, slot);
    dropGuidsOf(slot);
    return std::move(m_table.take(slot).object);
}

uint32_t ServerNodeHolders::writeIdByLocalId(uint64_t localId) const
{
    const Entry* entry = find(localId);
    return entry ? entry->writeId : 0;
}

uint32_t ServerNodeHolders::readIdByLocalId(uint64_t localId) const
{
    const Entry* entry = find(localId);
    return entry ? entry->readId : 0;
}

std::shared_ptr<ServerNode> ServerNodeHolders::findObjectByReadId(uint32_t readId) const
{
    const uint32_t slot = m_table.slotByReadId(readId);
    return slot == kNoSlot ? nullptr : m_table.entry(slot).object;
}

std::shared_ptr<ServerNode> ServerNodeHolders::findObjectByGuid(const QByteArray& guid) const
{
    const uint32_t slot = slotByGuid(guid);
    return slot == kNoSlot ? nullptr : m_table.entry(slot).object;
}

void ServerNodeHolders::reserve(size_t count)
{
    m_table.reserve(count);
    m_byOwnGuid.reserve(count);
}

bool ServerNodeHolders::nearGrowth() const
{
    return m_table.nearGrowth() || tableNearGrowth(m_byOwnGuid);
}

void ServerNodeHolders::growAhead()
{
    m_table.growAhead();
    growTableAhead(m_byOwnGuid);
}

void ServerNodeHolders::clear()
{
    // The sets by slot go first: they read the entries' nodes.
    m_byOwnGuid.clear();
    m_ownGuidTaken.clear();
    m_byOtherGuid.clear();
    m_otherGuidsOf.clear();
    m_table.clear();
}

uint32_t ServerNodeHolders::slotFor(uint64_t localId, std::shared_ptr<ServerNode> node, const char* conflict)
{
    if (const uint32_t held = m_table.slotOf(localId); held != kNoSlot) {
        if (m_table.entry(held).object != node)
            throw std::invalid_argument(conflict);
        return held;
    }
    if (!node)
        return kNoSlot;
    // The table finds an entry by its node's own id: a local id that is not the node's names another item.
    if (node->id() != localId)
        throw std::invalid_argument(conflict);
    const uint32_t slot = m_table.insert(Entry{std::move(node), 0, 0});
    // Until its own GUID is bound, the new entry counts as one whose GUID leads elsewhere.
    m_ownGuidTaken.insert(slot);
    return slot;
}

uint32_t ServerNodeHolders::slotByGuid(const QByteArray& guid) const
{
    if (const auto own = m_byOwnGuid.find(guid); own != m_byOwnGuid.end())
        return *own;
    const auto other = m_byOtherGuid.find(guid);
    return other == m_byOtherGuid.end() ? kNoSlot : m_table.slotOf(other->second);
}

void ServerNodeHolders::bindGuid(const QByteArray& guid, uint32_t slot)
{
    if (slotByGuid(guid) == slot)
        return;
    dropGuid(guid);
    const ServerNode& node = *m_table.entry(slot).object;
    if (guid == node.guid) {
        m_ownGuidTaken.erase(slot);
        m_byOwnGuid.insert(slot);
        return;
    }
    m_byOtherGuid.emplace(guid, node.id());
    m_otherGuidsOf[node.id()].push_back(guid);
}

void ServerNodeHolders::dropGuid(const QByteArray& guid)
{
    if (const auto own = m_byOwnGuid.find(guid); own != m_byOwnGuid.end()) {
        m_ownGuidTaken.insert(*own);
        m_byOwnGuid.erase(own);
        return;
    }
    const auto other = m_byOtherGuid.find(guid);
    if (other == m_byOtherGuid.end())
        return;
    const auto listed = m_otherGuidsOf.find(other->second);
    if (listed != m_otherGuidsOf.end()) {
        listed->second.removeOne(guid);
        if (listed->second.isEmpty())
            m_otherGuidsOf.erase(listed);
    }
    m_byOtherGuid.erase(other);
}

void ServerNodeHolders::dropGuidsOf(uint32_t slot)
{
    const uint64_t localId = m_table.entry(slot).object->id();
    if (!m_ownGuidTaken.erase(slot)) {
        const auto own = m_byOwnGuid.find(m_table.entry(slot).object->guid);
        if (own != m_byOwnGuid.end() && *own == slot)
            m_byOwnGuid.erase(own);
        else
            // The node's GUID changed while its entry was listed under the old one.
            boost::unordered::erase_if(m_byOwnGuid, [slot](uint32_t listed) { return listed == slot; });
    }
    if (const auto listed = m_otherGuidsOf.find(localId); listed != m_otherGuidsOf.end()) {
        for (const QByteArray& guid : listed->second)
            m_byOtherGuid.erase(guid);
        m_otherGuidsOf.erase(listed);
    }
}

} // namespace Korrin
