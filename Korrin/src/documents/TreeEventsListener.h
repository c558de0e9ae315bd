#pragma once

#include "documents/ServerDocumentOperator.h"

#include <memory>

namespace Korrin {

class PermissionManager;
class ServerIndexHost;

// Watches the server index document: keeps every node's "permission-overrides" filled and keeps
// the archived state of canvases in step with the trash (inside a trash folder archived, outside
// active). Without a permission manager it only keeps the archived state. Qt main thread.
class TreeEventsListener : public ServerDocumentOperator
{
public:
    TreeEventsListener(std::weak_ptr<ServerIndexHost> server, PermissionManager* permissions);

    PermissionManager* permissionManager() const { return m_permissions; }

    void addedToDocument(const std::shared_ptr<ServerDocument>& document) override;
    void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child) override;
    void nodeParentChanged(const std::shared_ptr<ServerNode>& newParent, const std::shared_ptr<ServerNode>& node) override;

    // Refreshes "permission-overrides" of the node and its whole subtree, pre-order.
    void walkTree(const std::shared_ptr<ServerNode>& node);
    // Archives or re-activates every canvas of the subtree and tells the clients.
    void setCanvasStateRecursive(const std::shared_ptr<ServerNode>& node, bool archived);

private:
    std::weak_ptr<ServerIndexHost> m_server;
    PermissionManager* m_permissions;
};

} // namespace Korrin
