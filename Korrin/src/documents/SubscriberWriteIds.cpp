/*
 * Switches the word from an in-place id to a heap array on the first non-zero id beyond slot 0.
 */
#include "documents/SubscriberWriteIds.h"

#include <algorithm>
#include <bit>

namespace Korrin {

void SubscriberWriteIds::set(uint32_t slot, uint32_t writeId)
{
    if (!array()) {
        if (slot == 0) {
            m_word = writeId == 0 ? 0 : (uint64_t(writeId) << 32) | kInPlace;
            return;
        }
        if (writeId == 0)
            return;
    }
    const uint32_t length = array() ? array()[0] : 0;
    // Clearing a slot past the array needs no growth, since at() already reads it as 0.
    if (slot >= length) {
        if (writeId == 0)
            return;
        growTo(slot);
    }
    array()[slot + 1] = writeId;
}

void SubscriberWriteIds::clear()
{
    delete[] array();
    m_word = 0;
}

// Slot 3 gives bit_ceil(5) - 1 = 7 slots; at(0) must be read before m_word is replaced.
void SubscriberWriteIds::growTo(uint32_t slot)
{
    // Room for three slots in one small block, then doubling, so that many subscribers grow it rarely.
    const uint32_t grown = std::max<uint32_t>(3, std::bit_ceil(slot + 2) - 1);
    auto* ids = new uint32_t[size_t(grown) + 1]();
    ids[0] = grown;
    if (const uint32_t* old = array())
        std::copy(old + 1, old + 1 + old[0], ids + 1);
    else
        ids[1] = at(0);
    delete[] array();
    m_word = reinterpret_cast<uint64_t>(ids);
}

} // namespace Korrin
