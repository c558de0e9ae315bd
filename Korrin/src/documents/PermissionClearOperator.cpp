#include "documents/PermissionClearOperator.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "accounts/PermissionManager.h"

namespace Korrin {

namespace {

// Clears the document's acting connection for its life, so that every client hears of the changes.
class ActingConnectionCleared
{
public:
    explicit ActingConnectionCleared(std::shared_ptr<ServerDocument> document) : m_document(std::move(document))
    {
        if (m_document) {
            m_saved = m_document->actingConnection();
            m_document->setActingConnection(nullptr);
        }
    }
    ~ActingConnectionCleared()
    {
        if (m_document)
            m_document->setActingConnection(m_saved);
    }
    ActingConnectionCleared(const ActingConnectionCleared&) = delete;
    ActingConnectionCleared& operator=(const ActingConnectionCleared&) = delete;

private:
    std::shared_ptr<ServerDocument> m_document;
    ServerDocumentSubscriber* m_saved = nullptr;
};

} // namespace

void PermissionClearOperator::childNodeAdded(const std::shared_ptr<ServerNode>& child)
{
    const std::shared_ptr<ServerNode> trash = child->parent();
    if (const std::optional<int> owner = trash ? trash->intAttribute("owner") : std::nullopt) {
        ActingConnectionCleared cleared(child->document());
        m_permissions->setOwner(*owner, child);
        const ServerNode::ChildMap children = child->children();
        for (const auto& [childName, grandChild] : children)
            setOwnerRecursive(grandChild, *owner);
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
