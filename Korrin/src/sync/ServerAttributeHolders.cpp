/*
 * Puts the read id and the write id of an attribute on one shared table entry, whichever of them
 * comes first. Both add methods get that entry from slotFor, which finds or makes it and throws on
 * a conflict before an id is written. The lookups answer 0 or null for what is not there.
 */
#include "sync/ServerAttributeHolders.h"

#include <stdexcept>

namespace Korrin {

namespace {

constexpr uint32_t kNoSlot = ServerHolderTable<ServerAttributeHolders::Entry>::kNoSlot;

} // namespace

void ServerAttributeHolders::addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    // Repeating a binding that already exists ends here and changes nothing.
    if (const uint32_t bound = m_table.slotByReadId(readId); bound != kNoSlot) {
        if (m_table.entry(bound).object != object)
            throw std::invalid_argument("addItemByReadId A");
        return;
    }
    const uint32_t slot = slotFor(localId, std::move(object));
    if (slot == kNoSlot)
        return;
    // An entry has one read id at a time: when it goes from 5 to 9, 5 is unbound before 9 is
    // bound.
    const uint32_t earlier = m_table.entry(slot).readId;
    if (earlier != readId)
        m_table.unbindReadId(earlier, slot);
    m_table.bindReadId(slot, readId);
}

const ServerAttributeHolders::Entry& ServerAttributeHolders::addItemByWriteId(uint32_t writeId, uint64_t localId,
                                                                              std::shared_ptr<ServerAttribute> object)
{
    // Returned by reference for a null attribute, so it has to outlive the call; its object is
    // null and both ids are 0.
    static const Entry kNone;
    const uint32_t slot = slotFor(localId, std::move(object));
    if (slot == kNoSlot)
        return kNone;
    const Entry& entry = m_table.entry(slot);
    entry.writeId = writeId;
    return entry;
}

std::shared_ptr<ServerAttribute> ServerAttributeHolders::eraseByLocalId(uint64_t localId)
{
    const uint32_t slot = m_table.slotOf(localId);
    if (slot == kNoSlot)
        return nullptr;
    return m_table.take(slot).object;
}

uint32_t ServerAttributeHolders::writeIdByLocalId(uint64_t localId) const
{
    const Entry* entry = m_table.find(localId);
    // An unknown local id and an entry that has no write id yet both read as 0; use contains to
    // tell them apart.
    return entry ? entry->writeId : 0;
}

uint32_t ServerAttributeHolders::readIdByLocalId(uint64_t localId) const
{
    const Entry* entry = m_table.find(localId);
    return entry ? entry->readId : 0;
}

std::shared_ptr<ServerAttribute> ServerAttributeHolders::findObjectByReadId(uint32_t readId) const
{
    const uint32_t slot = m_table.slotByReadId(readId);
    return slot == kNoSlot ? nullptr : m_table.entry(slot).object;
}

uint32_t ServerAttributeHolders::slotFor(uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    // The held entry is compared before the null test, so a null object throws when the local id
    // is held and gives kNoSlot only when it is not.
    if (const uint32_t held = m_table.slotOf(localId); held != kNoSlot) {
        if (m_table.entry(held).object != object)
            throw std::invalid_argument("addItemByReadId B");
        return held;
    }
    if (!object)
        return kNoSlot;
    // The table finds an entry by its attribute's own id: a local id that is not the attribute's names
    // another item.
    if (object->id() != localId)
        throw std::invalid_argument("addItemByReadId B");
    // A new entry starts with both ids 0; the calling add method then sets its own.
    return m_table.insert(Entry{std::move(object), 0, 0});
}

} // namespace Korrin
