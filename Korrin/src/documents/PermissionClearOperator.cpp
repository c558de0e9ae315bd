/*
 * When a child arrives, walks its subtree twice through the permission manager: first to give each
 * node the owner named by the parent's "owner" attribute, then to clear the permission overrides.
 * Both walks handle a node before its children.
 */
#include "documents/PermissionClearOperator.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "accounts/PermissionManager.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

void PermissionClearOperator::childNodeAdded(const std::shared_ptr<ServerNode>& child)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> trash = child->parent();
    // Without a parent or an integer owner the ownership stays as it is, but the overrides are
    // still cleared below.
    if (const std::optional<int> owner = trash ? trash->intAttribute("owner") : std::nullopt) {
        // Every client, the acting one included, hears of the owner changes.
        const auto setOwners = [&] {
            m_permissions->setOwner(*owner, child);
            // The map is copied, so the loop walks a fixed set of children whatever the calls do
            // to the node.
            const ServerNode::ChildMap children = child->children();
            for (const auto& [childName, grandChild] : children)
                setOwnerRecursive(grandChild, *owner);
        };
        // A child outside a document has no acting connection to replace, so the owners are set
        // directly.
        if (const std::shared_ptr<ServerDocument> document = child->document())
            document->runOnBehalfOf(nullptr, setOwners);
        else
            setOwners();
    }
    m_permissions->clearAllPermissionOverrides(child);
    const ServerNode::ChildMap children = child->children();
    for (const auto& [childName, grandChild] : children)
        clearPermissionOverridesRecursive(grandChild);
}

void PermissionClearOperator::setOwnerRecursive(const std::shared_ptr<ServerNode>& node, int owner)
{
    m_permissions->setOwner(owner, node);
    const ServerNode::ChildMap children = node->children();
    for (const auto& [childName, child] : children)
        setOwnerRecursive(child, owner);
}

void PermissionClearOperator::clearPermissionOverridesRecursive(const std::shared_ptr<ServerNode>& node)
{
    m_permissions->clearAllPermissionOverrides(node);
    const ServerNode::ChildMap children = node->children();
    for (const auto& [childName, child] : children)
        clearPermissionOverridesRecursive(child);
}

} // namespace Korrin
