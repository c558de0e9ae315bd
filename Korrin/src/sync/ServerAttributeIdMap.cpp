/*
 * Chooses where an attribute's write id lives: under the connection's slot on the attribute
 * itself, or in a holder entry. Naming the attribute by read id moves it from the first place to
 * the second, and erasing has to clear whichever is in use.
 */
#include "sync/ServerAttributeIdMap.h"

#include "documents/ServerDocument.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

ServerAttributeIdMap::~ServerAttributeIdMap()
{
    forgetSlot();
}

void ServerAttributeIdMap::addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A value of 0 means that there is no write id to move from the slot.
    const uint32_t slotWriteId = object && slotOnly(*object) ? object->subscriberWriteId(uint32_t(m_slot)) : 0;
    // This may throw on a conflict, so the count of slot-only attributes is lowered only after it
    // has succeeded.
    m_holders.addItemByReadId(readId, localId, object);
    if (slotWriteId != 0) {
        // From now on the holder keeps the write id; the slot holds its copy.
        --m_slotOnly;
        m_holders.addItemByWriteId(slotWriteId, localId, std::move(object));
    }
}

void ServerAttributeIdMap::addItemByWriteId(uint32_t writeId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An attribute that already has a holder keeps its write id there, even when it also has a
    // place under the slot.
    if (object && inSlot(*object) && !m_holders.contains(localId)) {
        setSlotOnly(*object, writeId);
        return;
    }
    const ServerAttributeHolders::Entry& entry = m_holders.addItemByWriteId(writeId, localId, std::move(object));
    // For a null attribute the entry is the empty one, with a null object and write id 0.
    copyHolder(entry.object, entry.writeId);
}

void ServerAttributeIdMap::eraseByLocalId(ServerAttribute& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (slotOnly(attribute)) {
        setSlotOnly(attribute, 0);
        return;
    }
    m_holders.eraseByLocalId(attribute.id());
    // The slot's copy goes too, or a change would still find the old write id there.
    if (inSlot(attribute))
        attribute.setSubscriberWriteId(uint32_t(m_slot), 0);
}

void ServerAttributeIdMap::keepInHolder(const std::shared_ptr<ServerAttribute>& attribute, uint32_t writeId)
{
    m_holders.addItemByWriteId(writeId, attribute->id(), attribute);
}

} // namespace Korrin
