#pragma once

#include <cstdint>

namespace Korrin {

// The write ids under which a document's subscribers know one node or attribute, by subscriber slot
// (ServerDocumentSubscriber::setSubscriberSlot); 0 where a slot has none. One word: the id of slot 0 in
// place while no other slot keeps one (a canvas with one subscriber), else an array that starts with its
// own length. Main thread only.
class SubscriberWriteIds
{
public:
    SubscriberWriteIds() = default;
    SubscriberWriteIds(const SubscriberWriteIds&) = delete;
    SubscriberWriteIds& operator=(const SubscriberWriteIds&) = delete;
    ~SubscriberWriteIds() { clear(); }

    uint32_t at(uint32_t slot) const
    {
        if (m_word & kInPlace)
            return slot == 0 ? uint32_t(m_word >> 32) : 0;
        const uint32_t* ids = array();
        return ids && slot < ids[0] ? ids[slot + 1] : 0;
    }
    void set(uint32_t slot, uint32_t writeId);
    void clear();

private:
    // An array's address is aligned, so its lowest bit is free to mark the id held in place.
    static constexpr uint64_t kInPlace = 1;
    static_assert(sizeof(uint32_t*) <= sizeof(uint64_t));

    uint32_t* array() const { return (m_word & kInPlace) ? nullptr : reinterpret_cast<uint32_t*>(m_word); }
    void growTo(uint32_t slot);

    uint64_t m_word = 0;
};

} // namespace Korrin
