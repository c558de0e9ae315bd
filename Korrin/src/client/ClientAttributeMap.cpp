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

void ClientAttributeMap::addItemWithoutMonitor(Key attribute, const AttributeCodec* codec)
{
    m_byLocalId.try_emplace(attribute, Entry{nullptr, codec});
}

void ClientAttributeMap::addReadIdByLocalId(uint32_t readId, Key attribute)
{
    const auto bound = m_byReadId.find(readId);
    if (bound != m_byReadId.end() && m_byLocalId.contains(bound->second)) {
        if (bound->second != attribute)
            throw std::invalid_argument("addItemByReadId A");
        return;
    }
    Entry& entry = m_byLocalId[attribute];
    if (entry.readId != readId)
        eraseId(m_byReadId, entry.readId, attribute);
    entry.readId = readId;
    m_byReadId[readId] = attribute;
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::findObjectByLocalId(Key attribute)
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? nullptr : monitorOf(attribute, it->second);
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::findObjectByReadId(uint32_t readId)
{
    return monitorById(m_byReadId, readId);
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::findObjectByWriteId(uint32_t writeId)
{
    return monitorById(m_byWriteId, writeId);
}

AttributeMonitor* ClientAttributeMap::peekObjectByLocalId(Key attribute) const
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? nullptr : it->second.object.get();
}

const ClientAttributeMap::Entry* ClientAttributeMap::entryByLocalId(Key attribute) const
{
    const auto it = m_byLocalId.find(attribute);
    return it == m_byLocalId.end() ? nullptr : &it->second;
}

ClientAttributeMap::Key ClientAttributeMap::attributeByReadId(uint32_t readId) const
{
    const auto it = m_byReadId.find(readId);
    return it != m_byReadId.end() && m_byLocalId.contains(it->second) ? it->second : nullptr;
}

const ClientAttributeMap::Item* ClientAttributeMap::itemByReadId(uint32_t readId) const
{
    const auto it = m_byReadId.find(readId);
    if (it == m_byReadId.end())
        return nullptr;
    const auto item = m_byLocalId.find(it->second);
    return item == m_byLocalId.end() ? nullptr : &*item;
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

void ClientAttributeMap::swapEntries(ClientAttributeMap& other)
{
    std::swap(m_byLocalId, other.m_byLocalId);
    std::swap(m_byReadId, other.m_byReadId);
    std::swap(m_byWriteId, other.m_byWriteId);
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

std::shared_ptr<AttributeMonitor> ClientAttributeMap::monitorOf(Key attribute, const Entry& entry)
{
    if (entry.object || !m_monitorMaker)
        return entry.object;
    // The maker registers the monitor under the attribute, which keeps its entry (and ids) in place.
    m_monitorMaker(const_cast<Ostrel::Attribute&>(*attribute), entry.codec);
    return peekObjectByLocalId(attribute) ? m_byLocalId.find(attribute)->second.object : nullptr;
}

std::shared_ptr<AttributeMonitor> ClientAttributeMap::monitorById(const IdIndex& index, uint32_t id)
{
    const auto it = index.find(id);
    if (it == index.end())
        return nullptr;
    const Key attribute = it->second;
    const auto entry = m_byLocalId.find(attribute);
    return entry == m_byLocalId.end() ? nullptr : monitorOf(attribute, entry->second);
}

ClientAttributeMap::Entry& ClientAttributeMap::entryFor(Key attribute, std::shared_ptr<AttributeMonitor> object,
                                                        const char* conflict)
{
    Entry& entry = m_byLocalId[attribute];
    if (entry.object && entry.object != object)
        throw std::invalid_argument(conflict);
    if (!entry.object)
        entry.object = std::move(object);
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
