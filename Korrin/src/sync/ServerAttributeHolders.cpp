#include "sync/ServerAttributeHolders.h"

#include <stdexcept>

namespace Korrin {

void ServerAttributeHolders::addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    if (const std::optional<uint64_t> bound = m_byReadId.find(readId)) {
        const auto it = m_byLocalId.find(*bound);
        if (it != m_byLocalId.end() && it->second.object != object)
            throw std::invalid_argument("addItemByReadId A");
        if (it != m_byLocalId.end())
            return;
    }
    Entry& entry = entryFor(localId, std::move(object));
    if (entry.readId != readId)
        m_byReadId.eraseIf(entry.readId, localId);
    entry.readId = readId;
    m_byReadId.set(readId, localId);
}

const ServerAttributeHolders::Entry& ServerAttributeHolders::addItemByWriteId(uint32_t writeId, uint64_t localId,
                                                                              std::shared_ptr<ServerAttribute> object)
{
    Entry& entry = entryFor(localId, std::move(object));
    entry.writeId = writeId;
    return entry;
}

std::shared_ptr<ServerAttribute> ServerAttributeHolders::eraseByLocalId(uint64_t localId)
{
    const auto it = m_byLocalId.find(localId);
    if (it == m_byLocalId.end())
        return nullptr;
    std::shared_ptr<ServerAttribute> object = std::move(it->second.object);
    m_byReadId.eraseIf(it->second.readId, localId);
    m_byLocalId.erase(it);
    return object;
}

uint32_t ServerAttributeHolders::writeIdByLocalId(uint64_t localId) const
{
    const auto it = m_byLocalId.find(localId);
    return it == m_byLocalId.end() ? 0 : it->second.writeId;
}

uint32_t ServerAttributeHolders::readIdByLocalId(uint64_t localId) const
{
    const auto it = m_byLocalId.find(localId);
    return it == m_byLocalId.end() ? 0 : it->second.readId;
}

std::shared_ptr<ServerAttribute> ServerAttributeHolders::findObjectByReadId(uint32_t readId) const
{
    const std::optional<uint64_t> localId = m_byReadId.find(readId);
    if (!localId)
        return nullptr;
    const auto it = m_byLocalId.find(*localId);
    return it == m_byLocalId.end() ? nullptr : it->second.object;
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

ServerAttributeHolders::Entry& ServerAttributeHolders::entryFor(uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    // One look-up finds the entry or makes it; a conflict leaves an existing entry as it was.
    Entry& entry = m_byLocalId.try_emplace(localId).first->second;
    if (entry.object && entry.object != object)
        throw std::invalid_argument("addItemByReadId B");
    if (!entry.object)
        entry.object = std::move(object);
    return entry;
}

} // namespace Korrin
