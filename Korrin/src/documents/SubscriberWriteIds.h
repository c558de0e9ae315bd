#pragma once

#include <cstdint>
#include <memory>

namespace Korrin {

// The write ids under which a document's subscribers know one node or attribute, by subscriber slot
// (ServerDocumentSubscriber::setSubscriberSlot); 0 where a slot has none. One pointer while no subscriber
// keeps an id; the array it leads to starts with its own length. Main thread only.
class SubscriberWriteIds
{
public:
    uint32_t at(uint32_t slot) const { return m_ids && slot < m_ids[0] ? m_ids[slot + 1] : 0; }
    void set(uint32_t slot, uint32_t writeId);
    void clear() { m_ids.reset(); }

private:
    std::unique_ptr<uint32_t[]> m_ids;
};

} // namespace Korrin
