#include "sync/ServerAttributeIdMap.h"

#include "documents/ServerDocument.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

std::shared_ptr<ServerAttribute> ServerAttributeIdMap::eraseByLocalId(uint64_t localId)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::shared_ptr<ServerAttribute> object = Base::eraseByLocalId(localId);
    copy(object.get(), 0);
    return object;
}

bool ServerAttributeIdMap::forgetWriteId(uint32_t writeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const HolderPtr holder = holderByWriteId(writeId);
    const bool forgotten = Base::forgetWriteId(writeId);
    if (holder)
        copy(holder->object.get(), holder->writeId);
    return forgotten;
}

void ServerAttributeIdMap::clear()
{
    FERROW_ASSERT_MAIN_THREAD();
    copyAll(false);
    Base::clear();
}

void ServerAttributeIdMap::setSlot(int slot, const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (slot == m_slot && document == m_document)
        return;
    copyAll(false);
    m_slot = slot;
    m_document = slot >= 0 ? document : nullptr;
    copyAll(true);
}

void ServerAttributeIdMap::copyAll(bool withIds) const
{
    for (const auto& [localId, holder] : byLocalId()) {
        if (holder)
            copy(holder->object.get(), withIds ? holder->writeId : 0);
    }
}

} // namespace Korrin
