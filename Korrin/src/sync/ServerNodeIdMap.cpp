#include "sync/ServerNodeIdMap.h"

#include "documents/ServerDocument.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

ServerNodeIdMap::~ServerNodeIdMap()
{
    forgetSlot();
}

void ServerNodeIdMap::addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId,
                                      std::shared_ptr<ServerNode> node)
{
    FERROW_ASSERT_MAIN_THREAD();
    const uint32_t slotWriteId = node && slotOnly(*node) ? node->subscriberWriteId(uint32_t(m_slot)) : 0;
    m_holders.addItemByReadId(readId, guid, localId, node);
    if (slotWriteId != 0) {
        // From now on the holder keeps the write id; the slot holds its copy.
        dropGuid(*node);
        --m_slotOnly;
        m_holders.addItemByWriteId(slotWriteId, guid, localId, node);
    }
}

void ServerNodeIdMap::addItemByWriteId(uint32_t writeId, const QByteArray& guid, uint64_t localId,
                                       std::shared_ptr<ServerNode> node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (node && inSlot(*node) && !m_holders.contains(localId)) {
        setSlotOnly(*node, writeId);
        m_byGuid.insertOrAssign(guid, std::move(node));
        return;
    }
    const ServerNodeHolders::Entry& entry = m_holders.addItemByWriteId(writeId, guid, localId, std::move(node));
    copyHolder(entry.object, entry.writeId);
}

std::shared_ptr<ServerNode> ServerNodeIdMap::findObjectByGuid(const QByteArray& guid) const
{
    if (std::shared_ptr<ServerNode> node = m_holders.findObjectByGuid(guid))
        return node;
    const std::shared_ptr<ServerNode>* found = m_byGuid.find(guid);
    // An entry whose node was forgotten under another GUID leads nowhere.
    if (!found || !slotOnly(**found))
        return nullptr;
    return *found;
}

void ServerNodeIdMap::eraseByLocalId(ServerNode& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (slotOnly(node)) {
        setSlotOnly(node, 0);
        dropGuid(node);
        return;
    }
    m_holders.eraseByLocalId(node.id());
    if (inSlot(node))
        node.setSubscriberWriteId(uint32_t(m_slot), 0);
}

void ServerNodeIdMap::reserve(size_t count)
{
    if (m_slot >= 0)
        m_byGuid.reserve(count);
    else
        m_holders.reserve(count);
}

bool ServerNodeIdMap::nearGrowth() const
{
    // Close to the rehash only: growing earlier would keep twice the room for good. Under a slot the
    // introductions fill the index by GUID; the holders are the nodes the client named, one at a time.
    return (m_slot < 0 && m_holders.nearGrowth()) || m_byGuid.nearGrowth();
}

void ServerNodeIdMap::growAhead()
{
    if (m_slot < 0)
        m_holders.growAhead();
    m_byGuid.growAhead();
}

void ServerNodeIdMap::keepInHolder(const std::shared_ptr<ServerNode>& node, uint32_t writeId)
{
    m_holders.addItemByWriteId(writeId, node->guid, node->id(), node);
}

void ServerNodeIdMap::dropGuid(const ServerNode& node)
{
    m_byGuid.eraseUnless(node.guid, [&](const std::shared_ptr<ServerNode>& bound) { return bound.get() != &node; });
}

} // namespace Korrin
