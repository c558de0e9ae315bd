#include "sync/ServerAttributeHolders.h"

#include <stdexcept>

namespace Korrin {

void ServerAttributeHolders::addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    if (const std::optional<uint64_t> bound = m_byReadId.find(readId)) {
        const Entry* held = find(*bound);
        if (held && held->object != object)
            throw std::invalid_argument("addItemByReadId A");
        if (held)
            return;
    }
    const Entry& entry = entryFor(localId, std::move(object));
    if (!entry.object)
        return;
    if (entry.readId != readId)
        m_byReadId.eraseIf(entry.readId, localId);
    entry.readId = readId;
    m_byReadId.set(readId, localId);
}

const ServerAttributeHolders::Entry& ServerAttributeHolders::addItemByWriteId(uint32_t writeId, uint64_t localId,
                                                                              std::shared_ptr<ServerAttribute> object)
{
    const Entry& entry = entryFor(localId, std::move(object));
    if (entry.object)
        entry.writeId = writeId;
    return entry;
}

std::shared_ptr<ServerAttribute> ServerAttributeHolders::eraseByLocalId(uint64_t localId)
{
    const auto it = m_byLocalId.find(LocalId{localId});
    if (it == m_byLocalId.end())
        return nullptr;
    std::shared_ptr<ServerAttribute> object = it->object;
    m_byReadId.eraseIf(it->readId, localId);
    m_byLocalId.erase(it);
    return object;
}

uint32_t ServerAttributeHolders::writeIdByLocalId(uint64_t localId) const
{
    const Entry* entry = find(localId);
    return entry ? entry->writeId : 0;
}

uint32_t ServerAttributeHolders::readIdByLocalId(uint64_t localId) const
{
    const Entry* entry = find(localId);
    return entry ? entry->readId : 0;
}

std::shared_ptr<ServerAttribute> ServerAttributeHolders::findObjectByReadId(uint32_t readId) const
{
    const std::optional<uint64_t> localId = m_byReadId.find(readId);
    const Entry* entry = localId ? find(*localId) : nullptr;
    return entry ? entry->object : nullptr;
}

bool ServerAttributeHolders::nearGrowth() const
{
    // Five eighths of the way leaves room for the many insertions that come before a deferred growth runs.
    const size_t size = m_byLocalId.size();
    return size >= 16 && size * 8 >= m_byLocalId.max_load() * 5;
}

void ServerAttributeHolders::growAhead()
{
    if (nearGrowth())
        m_byLocalId.reserve(2 * m_byLocalId.size());
}

void ServerAttributeHolders::clear()
{
    m_byLocalId.clear();
    m_byReadId.clear();
}

const ServerAttributeHolders::Entry& ServerAttributeHolders::entryFor(uint64_t localId,
                                                                      std::shared_ptr<ServerAttribute> object)
{
    static const Entry kNone;
    if (const Entry* held = find(localId)) {
        if (held->object != object)
            throw std::invalid_argument("addItemByReadId B");
        return *held;
    }
    if (!object)
        return kNone;
    // The table keys an entry by its attribute's own id: a local id that is not the attribute's names
    // another item.
    if (object->id() != localId)
        throw std::invalid_argument("addItemByReadId B");
    return *m_byLocalId.insert(Entry{std::move(object), 0, 0}).first;
}

const ServerAttributeHolders::Entry* ServerAttributeHolders::find(uint64_t localId) const
{
    const auto it = m_byLocalId.find(LocalId{localId});
    return it == m_byLocalId.end() ? nullptr : &*it;
}

} // namespace Korrin
