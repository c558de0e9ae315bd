#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/unordered/unordered_flat_map.hpp>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

class AttributeMonitor;

// The attribute monitors of one replica by attribute object, with the read id and write id of each kept
// in its entry (0 means none yet); the read and write id tables lead to that entry's attribute. An entry
// is one slot of a flat table, so a replica's many attributes cost no allocation each. Every conflict is
// found before anything changes. Qt main thread only.
class ClientAttributeMap
{
public:
    using Key = const Ostrel::Attribute*;
    struct Entry
    {
        std::shared_ptr<AttributeMonitor> object;
        uint32_t readId = 0;
        uint32_t writeId = 0;
    };
    using Index = boost::unordered_flat_map<Key, Entry>;

    // Stores the monitor under the attribute; throws "addItemByLocalId" when the attribute holds another one.
    void addItemByLocalId(Key attribute, std::shared_ptr<AttributeMonitor> object);
    // Binds the read id to the attribute's entry; throws "addItemByReadId A" when the read id leads to another
    // monitor, "addItemByReadId B" when the attribute holds another one.
    void addItemByReadId(uint32_t readId, Key attribute, std::shared_ptr<AttributeMonitor> object);
    // Binds the write id the same way; throws "addItemByWriteId" on either conflict.
    void addItemByWriteId(uint32_t writeId, Key attribute, std::shared_ptr<AttributeMonitor> object);

    std::shared_ptr<AttributeMonitor> findObjectByLocalId(Key attribute) const;
    std::shared_ptr<AttributeMonitor> findObjectByReadId(uint32_t readId) const;
    std::shared_ptr<AttributeMonitor> findObjectByWriteId(uint32_t writeId) const;
    // The monitor in place, without taking a reference to it; null when the attribute is unknown.
    AttributeMonitor* peekObjectByLocalId(Key attribute) const;
    uint32_t readIdByLocalId(Key attribute) const;
    uint32_t writeIdByLocalId(Key attribute) const;

    // Removes the attribute's entry and its ids; the removed monitor, or null when the attribute was unknown.
    std::shared_ptr<AttributeMonitor> eraseByLocalId(Key attribute);
    // Unbinds the write id: its entry keeps its other ids and shows write id 0; false when the id was unbound.
    bool forgetWriteId(uint32_t writeId);

    size_t size() const { return m_byLocalId.size(); }
    void clear();
    const Index& byLocalId() const { return m_byLocalId; }

private:
    using IdIndex = boost::unordered_flat_map<uint32_t, Key>;

    const Entry* entryById(const IdIndex& index, uint32_t id) const;
    // The entry of the attribute, made when there is none (or it holds no monitor); throws conflict when it
    // holds another monitor.
    Entry& entryFor(Key attribute, std::shared_ptr<AttributeMonitor> object, const char* conflict);
    void bindId(IdIndex& index, uint32_t Entry::*field, uint32_t id, Key attribute,
                std::shared_ptr<AttributeMonitor> object, const char* idConflict, const char* localConflict);
    // Drops the table's entry under id only when it still leads to the attribute.
    static void eraseId(IdIndex& index, uint32_t id, Key attribute);

    Index m_byLocalId;
    IdIndex m_byReadId;
    IdIndex m_byWriteId;
};

} // namespace Korrin
