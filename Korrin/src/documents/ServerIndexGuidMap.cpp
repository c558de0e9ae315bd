#include "documents/ServerIndexGuidMap.h"

#include "documents/ServerNode.h"

#include "ferrow/ThreadAffinity.h"

#include <vector>

namespace Korrin {

namespace {

// Whether the node hangs below root through parents that each still hold it.
bool hangsBelow(const ServerNode& node, const ServerNode* root)
{
    const ServerNode* child = &node;
    for (std::shared_ptr<ServerNode> p = node.parent(); p; p = p->parent()) {
        if (p->childNode(child->name).get() != child)
            return false;
        if (p.get() == root)
            return true;
        child = p.get();
    }
    return false;
}

} // namespace

std::shared_ptr<ServerNode> ServerIndexGuidMap::find(const QByteArray& guid, const std::shared_ptr<ServerNode>& root,
                                                     bool unannouncedChanges)
{
    if (!root)
        return nullptr;
    if (!m_filled || m_root.lock() != root) {
        m_nodes.clear();
        m_root = root;
        m_filled = true;
        addSubtree(root);
    }
    const std::shared_ptr<ServerNode> node = m_nodes.value(guid).lock();
    // Changes made before the next look-up may go unheard: that one fills the map again.
    if (unannouncedChanges)
        m_filled = false;
    if (!node || node->guid != guid)
        return nullptr;
    if (node == root || hangsBelow(*node, root.get()))
        return node;
    return nullptr;
}

void ServerIndexGuidMap::rootNodeUpdated()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Refilled on the next look-up, from whatever the root is then.
    m_filled = false;
    m_nodes.clear();
}

void ServerIndexGuidMap::childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child)
{
    FERROW_ASSERT_MAIN_THREAD();
    (void)parent;
    if (m_filled)
        addSubtree(child);
}

void ServerIndexGuidMap::nodeDeleted(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_nodes.find(node->guid);
    if (it != m_nodes.end() && it->lock() == node)
        m_nodes.erase(it);
}

void ServerIndexGuidMap::nodeGuidRecreated(const std::shared_ptr<ServerNode>& node, const QByteArray& oldGuid)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_filled)
        return;
    const auto it = m_nodes.find(oldGuid);
    if (it != m_nodes.end() && it->lock() == node)
        m_nodes.erase(it);
    m_nodes.insert(node->guid, node);
}

void ServerIndexGuidMap::addSubtree(const std::shared_ptr<ServerNode>& top)
{
    // An explicit stack: the index may be deep. A GUID held by a node still in the tree keeps it,
    // so that of two nodes sharing one the first in name order is found, as a walk would.
    const std::shared_ptr<ServerNode> root = m_root.lock();
    std::vector<std::shared_ptr<ServerNode>> pending{top};
    while (!pending.empty()) {
        const std::shared_ptr<ServerNode> node = std::move(pending.back());
        pending.pop_back();
        const auto it = m_nodes.find(node->guid);
        const std::shared_ptr<ServerNode> holder = it == m_nodes.end() ? nullptr : it->lock();
        if (!holder || holder == node || !root || (holder != root && !hangsBelow(*holder, root.get())))
            m_nodes.insert(node->guid, node);
        for (auto child = node->children().rbegin(); child != node->children().rend(); ++child)
            pending.push_back(child->second);
    }
}

} // namespace Korrin
