#pragma once

#include "quillon/values/AccessModeNames.h"

#include "accounts/AccessControlList.h"
#include "accounts/AttributeResourcePermissions.h"
#include "accounts/Permission.h"
#include "client/Element.h"

#include "ostrel/AttributeT.h"
#include "ostrel/WeakNodePtrT.h"

#include <QByteArray>
#include <QMap>
#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace Korrin {
class ClientTransactionEnds;
} // namespace Korrin

namespace Quillon {

class ServerIndex;
class ServerIndexFolder;
class User;

// A node of the server-index folder tree as a client connection reads it: the root, a folder or a canvas
// entry. It keeps the explicit grants ("owner", "permission-overrides") that the server sends, and works
// out locally, for this connection's user, the inherited access list, the in-trash flag and the access
// level. It follows its own moves in the tree and tells its server index, once per applied transaction,
// that it was added, changed, moved or erased. Main thread only.
class ServerIndexNode : public Korrin::Element
{
public:
    using GroupMembers = QMap<int, QSet<int>>;

    ServerIndexNode();
    ~ServerIndexNode() override;

    // The topmost host as a server index, or null when the topmost node is not one.
    ServerIndex* serverIndex() const;

    // The life-cycle steps: placed under parent (a folder, or null) in index, moved, added or changed, left.
    void attached(ServerIndex* index, ServerIndexFolder* parent);
    void reparented();
    void changedOrAdded();
    void changed();
    void erased();

    // The nodes attached under this one, by address.
    void childNodeAdded(ServerIndexNode* child);
    void childNodeRemoved(ServerIndexNode* child);
    const std::set<ServerIndexNode*>& children() const { return m_children; }

    // Sets ".local-in-trash" from the parent and passes a change on down the tree.
    void updateInTrash(ServerIndexFolder* parent);
    // Resolves ".local-access" for the user (null: none) here and below.
    void setUser(User* user);

    // Inherits the parent's access list at depth, adds this node's own grants and, when the list changed,
    // resolves it and passes it on to the children. The two-argument form takes the index's group members.
    void calculateCachedPermissions(const Korrin::AccessControlList& parentAcl, int32_t depth,
                                    const GroupMembers& groups);
    void calculateCachedPermissions(const Korrin::AccessControlList& parentAcl, int32_t depth);
    // Writes ".local-effective-permissions": the cached list with group grants resolved for the members.
    void resolveEffectivePermissions(const GroupMembers& groups);
    // Follows group membership changes when the cached list mixes user and group grants.
    void addGroupsChangedListener();
    // The access level of user on this node (null user: None).
    virtual Korrin::Permission resolveAccess(const User* user) const;

    const Korrin::AccessControlList& cachedAcl() const { return m_cachedAcl; }
    int32_t depth() const { return m_depth; }
    bool isAdded() const { return m_added; }
    // The index this node is attached to, while it lives and is not being destroyed.
    ServerIndex* attachedIndex() const;
    User* user() const { return *m_user; }
    ServerIndexFolder* parentFolder() const { return *m_parentFolder; }
    bool hasGroupsListener() const { return m_groupsListenerId != -1; }

    Ostrel::AttributeT<int32_t> owner{this, "owner", 0};
    // Whether editors may share the node; absent counts as on. The server also sends it inside the overrides.
    Ostrel::AttributeT<bool> editorsCanShare{this, "editors-can-share", true};
    Korrin::AttributeResourcePermissions permissionOverrides{this, "permission-overrides"};
    Korrin::AttributeResourcePermissions localEffectivePermissions{this, ".local-effective-permissions"};
    Ostrel::AttributeT<bool> localInTrash{this, ".local-in-trash", false};
    Ostrel::AttributeT<Korrin::Permission> localAccess{this, ".local-access", Korrin::Permission::None, &accessModes()};

protected:
    // The hooks of the life-cycle steps, run with the index the node is attached to.
    virtual void onChanged(ServerIndex& index) = 0;
    virtual void onAdded(ServerIndex& index) = 0;
    virtual void onReparented(ServerIndex& index, const QByteArray& oldParentId) = 0;
    virtual void onErased(ServerIndex& index, ServerIndexFolder* parent) = 0;

    // Runs step at the end of the transaction being applied to this node's document (at once outside one);
    // a second registration of the same step before then replaces the first in its place.
    void atTransactionEnd(int step, std::function<void()> function);
    // Makes the node its own index from construction (the root).
    void attachToSelf(ServerIndex* index, std::weak_ptr<void> lifetime);

private:
    enum Step { StepChangedOrAdded = 0, StepChanged = 1, StepReparented = 2 };

    void hostChanged();
    void grantsChanged();
    void editorsCanShareChanged();
    void effectivePermissionsChanged();
    void removeGroupsListener();
    void rememberTransactionEnds();
    // The key of this node's steps in the transaction-end registry: distinct from the element itself, under
    // which the document's node monitor defers its own notification.
    const void* stepKey() const { return &m_children; }

    Ostrel::WeakNodePtrT<User> m_user;
    bool m_added = false;
    int64_t m_hostListenerId = -1;
    Ostrel::WeakNodePtrT<ServerIndexFolder> m_parentFolder;
    Korrin::AccessControlList m_cachedAcl;
    int32_t m_depth = 0;
    int32_t m_groupsListenerId = -1;
    ServerIndex* m_attachedIndex = nullptr;
    // Expires when the attached index starts being destroyed.
    std::weak_ptr<void> m_attachedIndexLifetime;
    std::set<ServerIndexNode*> m_children;
    // The registry of the connection manager whose transactions change this node; kept past a detach, so that
    // a step can still be deferred or dropped once the node is out of the tree.
    std::weak_ptr<Korrin::ClientTransactionEnds> m_transactionEnds;
};

} // namespace Quillon
