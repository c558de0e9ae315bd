#include "sync/ServerNodeHolders.h"

#include <stdexcept>

namespace Korrin {

namespace {

// A GUID as an entry keeps it: never null, so that a null one can say "none".
QByteArray keptGuid(const QByteArray& guid)
{
    return guid.isNull() ? QByteArray("") : guid;
}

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

constexpr uint32_t kNoSlot = ServerHolderTable<ServerNodeHolders::Entry>::kNoSlot;

} // namespace

void ServerNodeHolders::addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId,
                                        std::shared_ptr<ServerNode> node)
{
    if (const uint32_t bound = m_table.slotByReadId(readId); bound != kNoSlot) {
        const Entry& held = m_table.entry(bound);
        if (held.object != node)
            throw std::invalid_argument("addItemByReadId A2");
        bindGuid(guid, held);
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
    bindGuid(guid, m_table.entry(slot));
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
    bindGuid(guid, entry);
    return entry;
}

std::shared_ptr<ServerNode> ServerNodeHolders::eraseByLocalId(uint64_t localId)
{
    const uint32_t slot = m_table.slotOf(localId);
    if (slot == kNoSlot)
        return nullptr;
    // Read id 0 may still lead here beside the entry's own: a node keeps it when it takes another read id.
    m_table.unbindReadId(0, slot);
    Entry taken = m_table.take(slot);
    if (!taken.guid.isNull())
        unbindGuid(taken.guid, localId);
    if (const auto more = m_moreGuidsOf.find(localId); more != m_moreGuidsOf.end()) {
        for (const QByteArray& guid : more->second)
            unbindGuid(guid, localId);
        m_moreGuidsOf.erase(more);
    }
    return std::move(taken.object);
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
    const auto bound = m_byGuid.find(guid);
    const Entry* entry = bound == m_byGuid.end() ? nullptr : find(bound->second);
    return entry ? entry->object : nullptr;
}

void ServerNodeHolders::reserve(size_t count)
{
    m_table.reserve(count);
    m_byGuid.reserve(count);
}

bool ServerNodeHolders::nearGrowth() const
{
    return m_table.nearGrowth() || tableNearGrowth(m_byGuid);
}

void ServerNodeHolders::growAhead()
{
    m_table.growAhead();
    growTableAhead(m_byGuid);
}

void ServerNodeHolders::clear()
{
    m_table.clear();
    m_byGuid.clear();
    m_moreGuidsOf.clear();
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
    return m_table.insert(Entry{std::move(node), QByteArray(), 0, 0});
}

void ServerNodeHolders::bindGuid(const QByteArray& guid, const Entry& entry)
{
    const uint64_t localId = entry.object->id();
    const auto [bound, made] = m_byGuid.try_emplace(guid, localId);
    if (!made) {
        if (bound->second == localId)
            return;
        if (const Entry* other = find(bound->second))
            dropGuidOf(*other, guid);
        bound->second = localId;
    }
    if (!entry.guid.isNull()) {
        m_moreGuidsOf[localId].push_back(guid);
        return;
    }
    entry.guid = keptGuid(guid);
}

void ServerNodeHolders::unbindGuid(const QByteArray& guid, uint64_t localId)
{
    const auto bound = m_byGuid.find(guid);
    if (bound != m_byGuid.end() && bound->second == localId)
        m_byGuid.erase(bound);
}

void ServerNodeHolders::dropGuidOf(const Entry& entry, const QByteArray& guid)
{
    const auto listed = m_moreGuidsOf.find(entry.object->id());
    if (!entry.guid.isNull() && entry.guid == guid) {
        // The first of the rest, if any, becomes the entry's own.
        entry.guid = listed != m_moreGuidsOf.end() ? keptGuid(listed->second.takeFirst()) : QByteArray();
    } else if (listed != m_moreGuidsOf.end()) {
        listed->second.removeOne(guid);
    }
    if (listed != m_moreGuidsOf.end() && listed->second.isEmpty())
        m_moreGuidsOf.erase(listed);
}

} // namespace Korrin
