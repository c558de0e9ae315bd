#include "documents/SubscriberWriteIds.h"

#include <algorithm>
#include <bit>

namespace Korrin {

void SubscriberWriteIds::set(uint32_t slot, uint32_t writeId)
{
    const uint32_t length = m_ids ? m_ids[0] : 0;
    if (slot >= length) {
        if (writeId == 0)
            return;
        // Room for three slots in one small block, then doubling, so that many subscribers grow it rarely.
        const uint32_t grown = std::max<uint32_t>(3, std::bit_ceil(slot + 2) - 1);
        auto ids = std::make_unique<uint32_t[]>(size_t(grown) + 1);
        ids[0] = grown;
        if (m_ids)
            std::copy(m_ids.get() + 1, m_ids.get() + 1 + length, ids.get() + 1);
        m_ids = std::move(ids);
    }
    m_ids[slot + 1] = writeId;
}

} // namespace Korrin
