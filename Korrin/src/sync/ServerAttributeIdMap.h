#pragma once

#include "core/DocumentItemMap.h"
#include "documents/ServerAttribute.h"
#include "sync/ServerItemMapTraits.h"

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocument;

// A connection's attribute map, which also keeps each write id in the attribute itself under the
// connection's subscriber slot (ServerAttribute::subscriberWriteId): a change of an attribute reads the
// write ids of all its receivers from one array, where looking each up in the receiver's own map costs
// several cache misses per receiver. Every change of a write id goes through this class, so the copy in
// the attribute is the map's: equal where the map has a write id, 0 where it has none. Attributes of another
// document are not copied, as their slots are that document's. Qt main thread only.
class ServerAttributeIdMap : public DocumentItemMap<ServerAttribute, uint64_t>
{
    using Base = DocumentItemMap<ServerAttribute, uint64_t>;

public:
    ServerAttributeIdMap() = default;
    ServerAttributeIdMap(const ServerAttributeIdMap&) = delete;
    ServerAttributeIdMap& operator=(const ServerAttributeIdMap&) = delete;
    ~ServerAttributeIdMap() { setSlot(-1, nullptr); }

    HolderPtr addItemByLocalId(uint64_t localId, std::shared_ptr<ServerAttribute> object)
    {
        return copied(Base::addItemByLocalId(localId, std::move(object)));
    }
    HolderPtr addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
    {
        return copied(Base::addItemByReadId(readId, localId, std::move(object)));
    }
    HolderPtr addItemByWriteId(uint32_t writeId, uint64_t localId, std::shared_ptr<ServerAttribute> object)
    {
        return copied(Base::addItemByWriteId(writeId, localId, std::move(object)));
    }
    std::shared_ptr<ServerAttribute> eraseByLocalId(uint64_t localId);
    bool forgetWriteId(uint32_t writeId);
    void clear();

    // The connection's slot among its document's subscribers (-1: none): the copies under the old slot
    // go, the map's write ids are copied under the new one.
    void setSlot(int slot, const std::shared_ptr<ServerDocument>& document);
    int slot() const { return m_slot; }

    // The write id of the attribute: its copy when there is one, else the map's.
    uint32_t writeIdOf(const ServerAttribute& attribute) const
    {
        if (m_slot >= 0) {
            if (const uint32_t copy = attribute.subscriberWriteId(uint32_t(m_slot)))
                return copy;
        }
        return writeIdByLocalId(attribute.id());
    }

private:
    const HolderPtr& copied(const HolderPtr& holder)
    {
        if (holder)
            copy(holder->object.get(), holder->writeId);
        return holder;
    }
    void copy(ServerAttribute* attribute, uint32_t writeId) const
    {
        if (m_slot >= 0 && attribute && attribute->belongsTo(m_document))
            attribute->setSubscriberWriteId(uint32_t(m_slot), writeId);
    }
    // Copies every entry's write id (withIds) or 0 under the current slot.
    void copyAll(bool withIds) const;

    int m_slot = -1;
    std::shared_ptr<ServerDocument> m_document;
};

} // namespace Korrin
