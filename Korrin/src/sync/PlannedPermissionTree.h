#pragma once

#include <memory>
#include <unordered_map>

namespace Korrin {

class PermissionNode;
class ServerNode;
class ServerTransactionState;

// The server-index nodes as a commit's earlier actions leave them, for the permission checks of its next
// action: a node's parent, children and trash are where the transaction's state puts them (a node it
// detached keeps the rights of the place it left until it is put somewhere), its attributes are its own. Owned by the state, whose changes each view follows. Qt main thread only.
class PlannedPermissionTree
{
public:
    explicit PlannedPermissionTree(const ServerTransactionState& state);
    ~PlannedPermissionTree();
    PlannedPermissionTree(const PlannedPermissionTree&) = delete;
    PlannedPermissionTree& operator=(const PlannedPermissionTree&) = delete;

    // The node's view; it lives as long as the tree.
    const PermissionNode& of(const ServerNode& node) const;
    // Whether the node hangs below its document's root where the state puts it.
    bool isAttached(const ServerNode& node) const;

private:
    class View;

    const ServerTransactionState& m_state;
    mutable std::unordered_map<const ServerNode*, std::unique_ptr<View>> m_views;
};

} // namespace Korrin
