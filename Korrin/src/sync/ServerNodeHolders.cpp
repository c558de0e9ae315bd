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

} // namespace

void ServerNodeHolders::addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId,
                                        std::shared_ptr<ServerNode> node)
{
    if (const auto bound = m_byReadId.find(readId); bound != m_byReadId.end()) {
        if (const Entry* held = find(bound->second)) {
            if (held->object != node)
                throw std::invalid_argument("addItemByReadId A2");
            bindGuid(guid, *held);
            return;
        }
    }
    const Entry& entry = entryFor(localId, std::move(node), "addItemByReadId B2");
    if (!entry.object)
        return;
    if (entry.readId != readId && entry.readId != 0) {
        // The entry's earlier read id goes, so that no stale id reaches it.
        const auto earlier = m_byReadId.find(entry.readId);
        if (earlier != m_byReadId.end() && earlier->second == localId)
            m_byReadId.erase(earlier);
    }
    entry.readId = readId;
    m_byReadId.insert_or_assign(readId, localId);
    bindGuid(guid, entry);
}

const ServerNodeHolders::Entry& ServerNodeHolders::addItemByWriteId(uint32_t writeId, const QByteArray& guid,
                                                                    uint64_t localId, std::shared_ptr<ServerNode> node)
{
    const Entry& entry = entryFor(localId, std::move(node), "addItemByReadId B");
    if (!entry.object)
        return entry;
    entry.writeId = writeId;
    bindGuid(guid, entry);
    return entry;
}

std::shared_ptr<ServerNode> ServerNodeHolders::eraseByLocalId(uint64_t localId)
{
    const auto it = m_byLocalId.find(LocalId{localId});
    if (it == m_byLocalId.end())
        return nullptr;
    std::shared_ptr<ServerNode> node = it->object;
    if (it->readId != 0) {
        const auto bound = m_byReadId.find(it->readId);
        if (bound != m_byReadId.end() && bound->second == localId)
            m_byReadId.erase(bound);
    }
    if (!it->guid.isNull())
        unbindGuid(it->guid, localId);
    if (const auto more = m_moreGuidsOf.find(localId); more != m_moreGuidsOf.end()) {
        for (const QByteArray& guid : more->second)
            unbindGuid(guid, localId);
        m_moreGuidsOf.erase(more);
    }
    m_byLocalId.erase(it);
    return node;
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
    const auto bound = m_byReadId.find(readId);
    const Entry* entry = bound == m_byReadId.end() ? nullptr : find(bound->second);
    return entry ? entry->object : nullptr;
}

std::shared_ptr<ServerNode> ServerNodeHolders::findObjectByGuid(const QByteArray& guid) const
{
    const auto bound = m_byGuid.find(guid);
    const Entry* entry = bound == m_byGuid.end() ? nullptr : find(bound->second);
    return entry ? entry->object : nullptr;
}

void ServerNodeHolders::reserve(size_t count)
{
    m_byLocalId.reserve(count);
    m_byGuid.reserve(count);
}

bool ServerNodeHolders::nearGrowth() const
{
    return tableNearGrowth(m_byLocalId) || tableNearGrowth(m_byGuid);
}

void ServerNodeHolders::growAhead()
{
    growTableAhead(m_byLocalId);
    growTableAhead(m_byGuid);
}

void ServerNodeHolders::clear()
{
    m_byLocalId.clear();
    m_byReadId.clear();
    m_byGuid.clear();
    m_moreGuidsOf.clear();
}

const ServerNodeHolders::Entry& ServerNodeHolders::entryFor(uint64_t localId, std::shared_ptr<ServerNode> node,
                                                            const char* conflict)
{
    static const Entry kNone;
    if (const Entry* held = find(localId)) {
        if (held->object != node)
            throw std::invalid_argument(conflict);
        return *held;
    }
    if (!node)
        return kNone;
    // The table keys an entry by its node's own id: a local id that is not the node's names another item.
    if (node->id() != localId)
        throw std::invalid_argument(conflict);
    return *m_byLocalId.insert(Entry{std::move(node), QByteArray(), 0, 0}).first;
}

const ServerNodeHolders::Entry* ServerNodeHolders::find(uint64_t localId) const
{
    const auto it = m_byLocalId.find(LocalId{localId});
    return it == m_byLocalId.end() ? nullptr : &*it;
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
