#include "sync/PlannedPermissionTree.h"

#include "sync/ServerTransactionState.h"

#include "accounts/PermissionNode.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include <vector>

namespace Korrin {

// One node seen through the state. Its children are taken again whenever the state has changed since.
class PlannedPermissionTree::View : public PermissionNode
{
public:
    View(const PlannedPermissionTree& tree, const ServerNode& node)
        : m_tree(tree)
        , m_node(std::const_pointer_cast<ServerNode>(node.shared_from_this()))
    {
    }

    QByteArray nodeId() const override { return m_node->nodeId(); }
    QByteArray typeName() const override { return m_node->typeName(); }
    QByteArray nodeName() const override { return m_node->nodeName(); }

    const PermissionNode* parentNode() const override
    {
        const std::shared_ptr<ServerNode> parent = m_tree.m_state.permissionParentOf(m_node);
        return parent ? &m_tree.of(*parent) : nullptr;
    }

    // Once the commit is validated the document's tree is the one its applied actions leave, and it changes
    // while they are applied: its nodes answer for themselves.
    int childCount() const override
    {
        return m_tree.m_state.isValidated() ? m_node->childCount() : int(children().size());
    }

    const PermissionNode* childAt(int index) const override
    {
        if (m_tree.m_state.isValidated())
            return m_node->childAt(index);
        const std::vector<std::shared_ptr<ServerNode>>& list = children();
        return index >= 0 && size_t(index) < list.size() ? &m_tree.of(*list[size_t(index)]) : nullptr;
    }

    std::optional<int> intAttribute(const QByteArray& name) const override { return m_node->intAttribute(name); }
    std::optional<bool> boolAttribute(const QByteArray& name) const override { return m_node->boolAttribute(name); }
    std::optional<QString> stringAttribute(const QByteArray& name) const override
    {
        return m_node->stringAttribute(name);
    }
    void setIntAttribute(const QByteArray& name, int value) override { m_node->setIntAttribute(name, value); }
    void setBoolAttribute(const QByteArray& name, bool value) override { m_node->setBoolAttribute(name, value); }
    void setStringAttribute(const QByteArray& name, const QString& value) override
    {
        m_node->setStringAttribute(name, value);
    }

    int trashFolderOwner() const override { return ServerIndex::isTrashFolder(m_node.get()); }
    bool isInTrashFolder() const override
    {
        for (std::shared_ptr<ServerNode> p = m_tree.m_state.permissionParentOf(m_node); p;
             p = m_tree.m_state.permissionParentOf(p)) {
            if (ServerIndex::isTrashFolder(p.get()))
                return true;
        }
        return false;
    }
    bool isTemplatesFolder() const override { return m_node->isTemplatesFolder(); }
    bool isHomeFolder() const override { return m_node->isHomeFolder(); }

private:
    const std::vector<std::shared_ptr<ServerNode>>& children() const
    {
        if (!m_children || m_revision != m_tree.m_state.revision()) {
            m_children = m_tree.m_state.childrenOf(m_node);
            m_revision = m_tree.m_state.revision();
        }
        return *m_children;
    }

    const PlannedPermissionTree& m_tree;
    const std::shared_ptr<ServerNode> m_node;
    mutable std::optional<std::vector<std::shared_ptr<ServerNode>>> m_children;
    mutable uint64_t m_revision = 0;
};

PlannedPermissionTree::PlannedPermissionTree(const ServerTransactionState& state)
    : m_state(state)
{
}

PlannedPermissionTree::~PlannedPermissionTree() = default;

const PermissionNode& PlannedPermissionTree::of(const ServerNode& node) const
{
    std::unique_ptr<View>& view = m_views[&node];
    if (!view)
        view = std::make_unique<View>(*this, node);
    return *view;
}

bool PlannedPermissionTree::isAttached(const ServerNode& node) const
{
    std::shared_ptr<ServerNode> top = std::const_pointer_cast<ServerNode>(node.shared_from_this());
    while (const std::shared_ptr<ServerNode> parent = m_state.permissionParentOf(top))
        top = parent;
    const std::shared_ptr<ServerDocument> document = top->document();
    return document && (top == document->rootNode() || top == document->transientRootNode());
}

} // namespace Korrin
