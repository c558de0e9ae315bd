#pragma once

#include "documents/ServerNode.h"
#include "sync/ServerGuidIndex.h"
#include "sync/ServerItemIdMap.h"
#include "sync/ServerNodeHolders.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocument;

// A connection's node map (ServerItemIdMap): a node the server introduced is kept as its write id under
// the slot and one entry by GUID, which the client uses to name it; a node the client named by read id has
// an entry in ServerNodeHolders.
// Qt main thread only.
class ServerNodeIdMap : public ServerItemIdMap<ServerNodeIdMap, ServerNode, ServerNodeHolders>
{
    using Base = ServerItemIdMap<ServerNodeIdMap, ServerNode, ServerNodeHolders>;
    friend Base;

public:
    ServerNodeIdMap() = default;
    ~ServerNodeIdMap();

    // Binds the read id and the GUID to the node's holder; a write id the node had under the slot moves into
    // the holder. Throws as ServerNodeHolders::addItemByReadId.
    void addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId,
                         std::shared_ptr<ServerNode> node);
    // Binds the write id and the GUID: under the slot when the node has no holder, else in its holder.
    void addItemByWriteId(uint32_t writeId, const QByteArray& guid, uint64_t localId, std::shared_ptr<ServerNode> node);

    std::shared_ptr<ServerNode> findObjectByGuid(const QByteArray& guid) const;
    // Forgets the node: its holder with all its ids and GUIDs, or its write id under the slot.
    void eraseByLocalId(ServerNode& node);

    // Makes room for count nodes introduced by write id.
    void reserve(size_t count);
    // True when the index a write-id introduction fills is close to its next rehash (see growAhead).
    bool nearGrowth() const;
    // Grows that index ahead of its rehash: many receivers of one document fill theirs in step and would
    // otherwise all rehash within the same change.
    void growAhead();

private:
    template <typename Visit>
    static void forEachItem(const ServerDocument& document, Visit&& visit)
    {
        forEachNode(document, visit);
    }
    void keepInHolder(const std::shared_ptr<ServerNode>& node, uint32_t writeId);
    void slotLeft() { m_byGuid.clear(); }
    void dropGuid(const ServerNode& node);

    // The nodes known under the slot only, by the GUID they were introduced with.
    ServerGuidIndex<std::shared_ptr<ServerNode>> m_byGuid;
};

} // namespace Korrin
