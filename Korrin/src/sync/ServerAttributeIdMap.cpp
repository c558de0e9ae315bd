#include "sync/ServerAttributeIdMap.h"

#include "documents/ServerDocument.h"

namespace Korrin {

std::shared_ptr<ServerAttribute> ServerAttributeIdMap::eraseByLocalId(uint64_t localId)
{
    std::shared_ptr<ServerAttribute> object = Base::eraseByLocalId(localId);
    copy(object.get(), 0);
    return object;
}

bool ServerAttributeIdMap::forgetWriteId(uint32_t writeId)
{
    const HolderPtr holder = holderByWriteId(writeId);
    const bool forgotten = Base::forgetWriteId(writeId);
    if (holder)
        copy(holder->object.get(), holder->writeId);
    return forgotten;
}

void ServerAttributeIdMap::clear()
{
    copyAll(false);
    Base::clear();
}

void ServerAttributeIdMap::setSlot(int slot, const std::shared_ptr<ServerDocument>& document)
{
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
