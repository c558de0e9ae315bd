#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/unordered/unordered_flat_map.hpp>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

struct AttributeCodec;
class AttributeMonitor;

// The attribute monitors of one replica by attribute object, with the read id and write id of each kept
// in its entry (0 means none yet); the read and write id tables lead to that entry's attribute. An entry
// is one slot of a flat table, so a replica's many attributes cost no allocation each. A watched
// attribute's entry may hold no monitor yet: the monitor maker makes it when a find asks for it. Every
// conflict is found before anything changes. Qt main thread only.
class ClientAttributeMap
{
public:
    using Key = const Ostrel::Attribute*;
    struct Entry
    {
        // Null while the attribute is watched without a monitor.
        std::shared_ptr<AttributeMonitor> object;
        // The codec the monitor is to use, chosen when watching began; null when the monitor chooses.
        const AttributeCodec* codec = nullptr;
        uint32_t readId = 0;
        uint32_t writeId = 0;
    };
    using Index = boost::unordered_flat_map<Key, Entry>;
    // An attribute with its entry, in place until the map next changes.
    using Item = Index::value_type;
    // Makes the monitor of a watched attribute, which registers itself under the attribute.
    using MonitorMaker = std::function<void(Ostrel::Attribute& attribute, const AttributeCodec* codec)>;

    void setMonitorMaker(MonitorMaker maker) { m_monitorMaker = std::move(maker); }
    // Swaps the entries and id tables with other's; each map keeps its monitor maker.
    void swapEntries(ClientAttributeMap& other);

    // Stores the monitor under the attribute; throws "addItemByLocalId" when the attribute holds another one.
    void addItemByLocalId(Key attribute, std::shared_ptr<AttributeMonitor> object);
    // Binds the read id to the attribute's entry; throws "addItemByReadId A" when the read id leads to another
    // monitor, "addItemByReadId B" when the attribute holds another one.
    void addItemByReadId(uint32_t readId, Key attribute, std::shared_ptr<AttributeMonitor> object);
    // Binds the write id the same way; throws "addItemByWriteId" on either conflict.
    void addItemByWriteId(uint32_t writeId, Key attribute, std::shared_ptr<AttributeMonitor> object);

    // Watches the attribute without a monitor yet; an attribute already known keeps its entry.
    void addItemWithoutMonitor(Key attribute, const AttributeCodec* codec);
    // Binds the read id to the attribute's entry, made or not: the read id form of addItemByReadId for an
    // attribute that may have no monitor yet, with the same conflicts, the attribute standing for its monitor.
    void addReadIdByLocalId(uint32_t readId, Key attribute);

    // The monitor, made now when the attribute is watched without one.
    std::shared_ptr<AttributeMonitor> findObjectByLocalId(Key attribute);
    std::shared_ptr<AttributeMonitor> findObjectByReadId(uint32_t readId);
    std::shared_ptr<AttributeMonitor> findObjectByWriteId(uint32_t writeId);
    // The monitor in place, without taking a reference to it or making it; null when the attribute is
    // unknown or has no monitor yet.
    AttributeMonitor* peekObjectByLocalId(Key attribute) const;
    // The attribute's entry, made monitor or not; null when the attribute is unknown.
    const Entry* entryByLocalId(Key attribute) const;
    // The attribute the read id leads to, or null.
    Key attributeByReadId(uint32_t readId) const;
    // The attribute the read id leads to with its entry, made monitor or not, in one search; null when none.
    const Item* itemByReadId(uint32_t readId) const;
    bool contains(Key attribute) const { return m_byLocalId.contains(attribute); }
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
    // The entry's monitor, asking the maker for it when there is none yet.
    std::shared_ptr<AttributeMonitor> monitorOf(Key attribute, const Entry& entry);
    std::shared_ptr<AttributeMonitor> monitorById(const IdIndex& index, uint32_t id);
    // The entry of the attribute, made when there is none; a watched attribute without a monitor takes
    // this one and keeps its ids; throws conflict when it holds another monitor.
    Entry& entryFor(Key attribute, std::shared_ptr<AttributeMonitor> object, const char* conflict);
    void bindId(IdIndex& index, uint32_t Entry::*field, uint32_t id, Key attribute,
                std::shared_ptr<AttributeMonitor> object, const char* idConflict, const char* localConflict);
    // Drops the table's entry under id only when it still leads to the attribute.
    static void eraseId(IdIndex& index, uint32_t id, Key attribute);

    Index m_byLocalId;
    IdIndex m_byReadId;
    IdIndex m_byWriteId;
    MonitorMaker m_monitorMaker;
};

} // namespace Korrin
