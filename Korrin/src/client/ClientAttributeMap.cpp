#include "client/ClientAttributeMap.h"

#include "client/AttributeMonitor.h"

#include <stdexcept>

namespace Korrin {

void ClientAttributeMap::addItemByLocalId(Key attribute, std::shared_ptr<AttributeMonitor> object)
{
    entryFor(attribute, std::move(object), "addItemByLocalId");
}

void ClientAttributeMap::addItemByReadId(uint32_t readId, Key attribute, std::shared_ptr<AttributeMonitor> object)
{
    bindId(m_byReadId, &Entry::readId, readId, attribute, std::move(object), "addItemByReadId A",
           "addItemByReadId B");
}

void ClientAttributeMap::addItemByWriteId(uint32_t writeId, Key attribute, std::shared_ptr<AttributeMonitor> object)
{
    bindId(m_byWriteId, &Entry::writeId, writeId, attribute, std::move(object), "addItemByWriteId",
           "addItemByWriteId");
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::findObjectByLocalId(Key attribute) const
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? nullptr : it->second.object;
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::findObjectByReadId(uint32_t readId) const
{
    const Entry* entry = entryById(m_byReadId, readId);
    return entry ? entry->object : nullptr;
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::findObjectByWriteId(uint32_t writeId) const
{
    const Entry* entry = entryById(m_byWriteId, writeId);
    return entry ? entry->object : nullptr;
}

AttributeMonitor* ClientAttributeMap::peekObjectByLocalId(Key attribute) const
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? nullptr : it->second.object.get();
}

uint32_t ClientAttributeMap::readIdByLocalId(Key attribute) const
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? 0 : it->second.readId;
}

uint32_t ClientAttributeMap::writeIdByLocalId(Key attribute) const
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? 0 : it->second.writeId;
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::eraseByLocalId(Key attribute)
{
    const auto it = m_byLocalId.find(attribute);
    if (it == m_byLocalId.end())
        return nullptr;
    Entry entry = std::move(it->second);
    m_byLocalId.erase(it);
    eraseId(m_byWriteId, entry.writeId, attribute);
    eraseId(m_byReadId, entry.readId, attribute);
    return std::move(entry.object);
}

bool ClientAttributeMap::forgetWriteId(uint32_t writeId)
{
    const auto it = m_byWriteId.find(writeId);
    if (it == m_byWriteId.end())
        return false;
    if (const auto entry = m_byLocalId.find(it->second); entry != m_byLocalId.end())
        entry->second.writeId = 0;
    m_byWriteId.erase(it);
    return true;
}

void ClientAttributeMap::clear()
{
    m_byLocalId.clear();
    m_byReadId.clear();
    m_byWriteId.clear();
}

const ClientAttributeMap::Entry* ClientAttributeMap::entryById(const IdIndex& index, uint32_t id) const
{
    const auto it = index.find(id);
    if (it == index.end())
        return nullptr;
    const auto entry = m_byLocalId.find(it->second);
    return entry == m_byLocalId.end() ? nullptr : &entry->second;
}

ClientAttributeMap::Entry& ClientAttributeMap::entryFor(Key attribute, std::shared_ptr<AttributeMonitor> object,
                                                        const char* conflict)
{
    Entry& entry = m_byLocalId[attribute];
    if (entry.object && entry.object != object)
        throw std::invalid_argument(conflict);
    if (!entry.object) {
        // An entry without a monitor starts anew: ids it still carried lead nowhere from now on.
        eraseId(m_byReadId, entry.readId, attribute);
        eraseId(m_byWriteId, entry.writeId, attribute);
        entry = Entry{std::move(object)};
    }
    return entry;
}

void ClientAttributeMap::bindId(IdIndex& index, uint32_t Entry::*field, uint32_t id, Key attribute,
                                std::shared_ptr<AttributeMonitor> object, const char* idConflict,
                                const char* localConflict)
{
    if (const Entry* bound = entryById(index, id)) {
        if (bound->object != object)
            throw std::invalid_argument(idConflict);
        return;
    }
    Entry& entry = entryFor(attribute, std::move(object), localConflict);
    if (entry.*field != id)
        eraseId(index, entry.*field, attribute);
    entry.*field = id;
    index[id] = attribute;
}

void ClientAttributeMap::eraseId(IdIndex& index, uint32_t id, Key attribute)
{
    if (id == 0)
        return;
    const auto it = index.find(id);
    if (it != index.end() && it->second == attribute)
        index.erase(it);
}

} // namespace Korrin
