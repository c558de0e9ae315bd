#pragma once

#include "sync/DocumentItemMap.h"

#include "documents/ServerNode.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Korrin {

// The wire numbers of nodes for one connection or transaction state; besides the three maps of every item
// it finds nodes by GUID and by name (several nodes may share a name). Qt main thread only.
class NodeItemMap : public DocumentItemMap<ServerNode, uint64_t>
{
public:
    using NodePtr = std::shared_ptr<ServerNode>;

    // Binds the client's read id and the GUID to the node. Throws std::invalid_argument "addItemByReadId A2"
    // (read id bound to another node) or "addItemByReadId B2" (local id bound to another node).
    HolderPtr addItemByReadId(uint32_t readId, const QByteArray& guid, uint64_t localId, const NodePtr& node)
    {
        HolderPtr holder = bind(readMap(), &Holder::readId, readId, localId, node, "addItemByReadId A2",
                                "addItemByReadId B2");
        addNames(holder, guid, node);
        return holder;
    }

    // Binds the server's write id to the node; a write id already bound to this node still records its GUID
    // and name.
    HolderPtr addItemByWriteId(uint32_t writeId, const QByteArray& guid, uint64_t localId, const NodePtr& node)
    {
        HolderPtr holder = bind(writeMap(), &Holder::writeId, writeId, localId, node, "addItemByWriteId",
                                "addItemByReadId B");
        addNames(holder, guid, node);
        return holder;
    }

    NodePtr findObjectByGuid(const QByteArray& guid) const
    {
        const auto it = m_byGuid.find(guid);
        return it == m_byGuid.end() || !it.value() ? nullptr : it.value()->object;
    }

    // Every node listed under the name, in the order they were added.
    std::vector<NodePtr> findObjectsByName(const QByteArray& name) const { return m_byName.value(name); }

    // Also drops the node's GUID and name entries, so a forgotten node cannot be found again.
    NodePtr eraseByLocalId(uint64_t localId)
    {
        const HolderPtr holder = holderByLocalId(localId);
        NodePtr node = DocumentItemMap::eraseByLocalId(localId);
        if (!holder)
            return node;
        for (auto it = m_byGuid.begin(); it != m_byGuid.end();)
            it = it.value() == holder ? m_byGuid.erase(it) : std::next(it);
        if (node) {
            auto named = m_byName.find(node->name);
            if (named != m_byName.end()) {
                named->erase(std::remove(named->begin(), named->end(), node), named->end());
                if (named->empty())
                    m_byName.erase(named);
            }
        }
        return node;
    }

    void clear()
    {
        DocumentItemMap::clear();
        m_byGuid.clear();
        m_byName.clear();
    }

    const QHash<QByteArray, HolderPtr>& byGuid() const { return m_byGuid; }

private:
    void addNames(const HolderPtr& holder, const QByteArray& guid, const NodePtr& node)
    {
        m_byGuid.insert(guid, holder);
        std::vector<NodePtr>& named = m_byName[node->name];
        if (std::find(named.begin(), named.end(), node) == named.end())
            named.push_back(node);
    }

    QHash<QByteArray, HolderPtr> m_byGuid;
    QHash<QByteArray, std::vector<NodePtr>> m_byName;
};

} // namespace Korrin
