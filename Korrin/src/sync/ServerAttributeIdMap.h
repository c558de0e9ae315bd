#pragma once

#include "documents/ServerAttribute.h"
#include "sync/ServerAttributeHolders.h"
#include "sync/ServerItemIdMap.h"

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocument;

// A connection's attribute map (ServerItemIdMap): an attribute the server introduced is kept as its write
// id under the slot alone, which is also where a change reads its receivers' ids from, one array instead of
// one hash table each; an attribute the client named by read id has an entry in ServerAttributeHolders.
// Qt main thread only.
class ServerAttributeIdMap
    : public ServerItemIdMap<ServerAttributeIdMap, ServerAttribute, ServerAttributeHolders>
{
    using Base = ServerItemIdMap<ServerAttributeIdMap, ServerAttribute, ServerAttributeHolders>;
    friend Base;

public:
    ServerAttributeIdMap() = default;
    ~ServerAttributeIdMap();

    // Binds the read id to the attribute's holder; a write id it had under the slot moves into the holder.
    // Throws as ServerAttributeHolders::addItemByReadId.
    void addItemByReadId(uint32_t readId, uint64_t localId, std::shared_ptr<ServerAttribute> object);
    // Binds the write id: under the slot when the attribute has no holder, else in its holder.
    void addItemByWriteId(uint32_t writeId, uint64_t localId, std::shared_ptr<ServerAttribute> object);
    // Forgets the attribute: its holder with both ids, or its write id under the slot.
    void eraseByLocalId(ServerAttribute& attribute);

    // Makes room for every attribute of the document introduced by write id: only a map without a slot keeps
    // them itself, so only it counts them.
    void reserveFor(const ServerDocument& document)
    {
        if (m_slot < 0)
            m_holders.reserve(m_holders.size() + size_t(document.attributeCount()));
    }
    // Only a map without a slot takes write-id introductions into its own table, in step with the other
    // receivers; under a slot the table holds the attributes the client named, one at a time, and grows as
    // they come.
    bool nearGrowth() const { return m_slot < 0 && m_holders.nearGrowth(); }
    void growAhead()
    {
        if (m_slot < 0)
            m_holders.growAhead();
    }

private:
    template <typename Visit>
    static void forEachItem(const ServerDocument& document, Visit&& visit)
    {
        forEachNode(document, [&](const std::shared_ptr<ServerNode>& node) {
            for (const auto& [name, attribute] : node->attributes())
                visit(attribute);
        });
    }
    void keepInHolder(const std::shared_ptr<ServerAttribute>& attribute, uint32_t writeId);
    void slotLeft() {}
};

} // namespace Korrin
