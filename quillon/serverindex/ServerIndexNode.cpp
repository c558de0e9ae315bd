/*
 * Keeps a node in step with its place in the tree and its grants. A host change leads to
 * attached(), which records the parent, works out the trash flag, access list and user access, and
 * does the same for the children. calculateCachedPermissions() builds m_cachedAcl from the
 * parent's list, resolveEffectivePermissions() turns it into localEffectivePermissions, and the
 * listener on that attribute refreshes localAccess. Apart from erased(), which calls its hook
 * directly, the steps reach the hooks through atTransactionEnd(), where m_added decides whether a
 * node is announced or reported as changed.
 */
#include "quillon/serverindex/ServerIndexNode.h"

#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"
#include "quillon/serverindex/User.h"

#include "accounts/PermissionManager.h"
#include "client/ClientTransactionEnds.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"

#include "ferrow/ThreadAffinity.h"
#include "ostrel/EventFlag.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Quillon {

namespace {

// The inherited grants and the depth of every node start here: no entries, depth 0.
const Korrin::AccessControlList& emptyAcl()
{
    static const Korrin::AccessControlList empty;
    return empty;
}

Korrin::ResourcePermissions emptyPermissions()
{
    Korrin::ResourcePermissions permissions;
    permissions.editorsCanShare = false;
    return permissions;
}

} // namespace

ServerIndexNode::ServerIndexNode()
{
    setFlags(FLAG_IGNORE_ATTRIBUTE_CHANGES);
    // The starting values are set before the listeners exist, so that
    // effectivePermissionsChanged(), with its call of the virtual resolveAccess(), does not run
    // during construction.
    permissionOverrides.setValue(emptyPermissions());
    localEffectivePermissions.setValue(emptyPermissions());
    m_hostListenerId = addListener([this](Ostrel::Attribute*, int) { hostChanged(); }, ROLE_HOST);
    owner.addListener([this](Ostrel::Attribute*, int) { grantsChanged(); }, ROLE_CHANGE);
    // The overrides need two listeners: editorsCanShare is not part of the access list, so a
    // change of that flag alone leaves the list equal and calculateCachedPermissions() returns
    // before it writes the flag.
    permissionOverrides.addListener([this](Ostrel::Attribute*, int) { grantsChanged(); }, ROLE_CHANGE);
    permissionOverrides.addListener([this](Ostrel::Attribute*, int) { editorsCanShareChanged(); }, ROLE_CHANGE);
    localEffectivePermissions.addListener([this](Ostrel::Attribute*, int) { effectivePermissionsChanged(); },
                                          ROLE_CHANGE);
    localAccess.addListener([this](Ostrel::Attribute*, int) { changed(); }, ROLE_CHANGE);
}

ServerIndexNode::~ServerIndexNode()
{
    removeGroupsListener();
    // The key is an address inside this node, so its registrations must go before another object
    // can take that address.
    if (const auto ends = m_transactionEnds.lock())
        ends->clearTransactionEndCallback(stepKey());
    removeListener(m_hostListenerId);
    // The children outlive this part of the node (the node base destroys them): they must not call back.
    for (ServerIndexNode* child : m_children)
        child->m_parentFolder.reset();
    // After erased() no parent is recorded and this does nothing; it covers a node destroyed while
    // still listed by its parent.
    if (ServerIndexFolder* parent = parentFolder())
        parent->childNodeRemoved(this);
}

ServerIndex* ServerIndexNode::serverIndex() const
{
    const Ostrel::Node* top = this;
    while (top->host())
        top = top->host();
    return dynamic_cast<ServerIndex*>(const_cast<Ostrel::Node*>(top));
}

ServerIndex* ServerIndexNode::attachedIndex() const
{
    // m_attachedIndex is a plain pointer and can outlive its target; only the lifetime token tells
    // whether it may still be followed.
    return m_attachedIndexLifetime.expired() ? nullptr : m_attachedIndex;
}

void ServerIndexNode::attachToSelf(ServerIndex* index, std::weak_ptr<void> lifetime)
{
    m_attachedIndex = index;
    m_attachedIndexLifetime = std::move(lifetime);
}

void ServerIndexNode::hostChanged()
{
    Ostrel::Node* newHost = host();
    if (!newHost) {
        // The node base reports a move as a detach followed at once by an attach, and a node that is deleted
        // erases itself as it goes: only a node that is still without a host once the current update is over
        // has left the tree.
        const Ostrel::WeakNodePtrT<ServerIndexNode> self(this);
        Ostrel::Node::invokeAfterUpdate([self] {
            ServerIndexNode* node = *self;
            if (node && !node->host())
                node->erased();
        });
        return;
    }
    // The connection is looked up while the node has a host, and the registry found is kept for
    // steps after a detach.
    rememberTransactionEnds();
    attached(serverIndex(), dynamic_cast<ServerIndexFolder*>(newHost));
}

void ServerIndexNode::rememberTransactionEnds()
{
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    if (document && document->internal())
        m_transactionEnds = document->internal()->sharedTransactionEnds();
}

void ServerIndexNode::atTransactionEnd(int step, std::function<void()> function)
{
    // The registry may not have been found yet, or its owner may be gone, so it is looked up again
    // before falling back to running the step at once.
    if (m_transactionEnds.expired())
        rememberTransactionEnds();
    if (const auto ends = m_transactionEnds.lock())
        ends->onTransactionEnd(stepKey(), step, std::move(function));
    else
        function();
}

void ServerIndexNode::attached(ServerIndex* index, ServerIndexFolder* parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (index) {
        // The index is stored first because addGroupsChangedListener() returns at once without an
        // attached index.
        m_attachedIndex = index;
        m_attachedIndexLifetime = index->lifetime();
        // Tried here as well as in calculateCachedPermissions(), which returns before its own
        // attempt when a node comes back with an unchanged list.
        if (m_groupsListenerId == -1)
            addGroupsChangedListener();
        // Must come before m_parentFolder is updated below, since it reads the old parent's id
        // from there.
        reparented();
    }
    updateInTrash(parent);
    ServerIndexFolder* recorded = parentFolder();
    bool placed = true;
    if (!parent || parent != recorded) {
        if (recorded)
            recorded->childNodeRemoved(this);
        if (parent) {
            parent->childNodeAdded(this);
            m_parentFolder.reset(parent);
        } else {
            m_parentFolder.reset();
            placed = false;
        }
    }
    // placed is true only with a non-null parent. Without a folder above it, the node keeps the
    // permissions and user it had.
    if (placed) {
        calculateCachedPermissions(parent->cachedAcl(), parent->depth() + 1);
        // Follows the permissions, so that the access of the new user is resolved against the new
        // grants.
        setUser(parent->user());
    }
    auto* asFolder = dynamic_cast<ServerIndexFolder*>(this);
    // The loop runs over a copy: a child that leaves m_children during its own call would
    // invalidate an iterator into the set.
    const std::vector<ServerIndexNode*> children(m_children.begin(), m_children.end());
    for (ServerIndexNode* child : children)
        child->attached(index, asFolder);
}

void ServerIndexNode::reparented()
{
    FERROW_ASSERT_MAIN_THREAD();
    const ServerIndexFolder* previous = parentFolder();
    // Taken now and captured by value, because a deferred step runs after the new parent has been
    // recorded. It is empty when the node had no parent folder.
    const QByteArray oldParentId = previous ? previous->name() : QByteArray();
    const Ostrel::WeakNodePtrT<ServerIndexNode> self(this);
    atTransactionEnd(StepReparented, [self, oldParentId] {
        ServerIndexNode* node = *self;
        if (ServerIndex* index = node ? node->attachedIndex() : nullptr)
            node->onReparented(*index, oldParentId);
    });
}

void ServerIndexNode::changedOrAdded()
{
    FERROW_ASSERT_MAIN_THREAD();
    const Ostrel::WeakNodePtrT<ServerIndexNode> self(this);
    atTransactionEnd(StepChangedOrAdded, [self] {
        ServerIndexNode* node = *self;
        ServerIndex* index = node ? node->serverIndex() : nullptr;
        if (!index)
            return;
        if (node->m_added) {
            node->onChanged(*index);
            return;
        }
        // The node can be under an index without having been attached to it, so the attachment is
        // made up for before the announcement.
        if (!node->attachedIndex()) {
            node->attached(index, dynamic_cast<ServerIndexFolder*>(node->host()));
            // Attaching may already have announced a folder, through its reparented step.
            if (node->m_added)
                return;
        }
        // Set before the hook, so that a change reported from inside onAdded() already finds the
        // node announced.
        node->m_added = true;
        node->onAdded(*index);
    });
}

void ServerIndexNode::changed()
{
    FERROW_ASSERT_MAIN_THREAD();
    const Ostrel::WeakNodePtrT<ServerIndexNode> self(this);
    atTransactionEnd(StepChanged, [self] {
        ServerIndexNode* node = *self;
        ServerIndex* index = node ? node->serverIndex() : nullptr;
        // A change before the announcement is dropped, since onAdded() will present the node in
        // its current state.
        if (index && node->m_added)
            node->onChanged(*index);
    });
}

void ServerIndexNode::erased()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Steps still waiting for the transaction's end are dropped, so that no change or move is
    // reported after the erasure.
    if (const auto ends = m_transactionEnds.lock())
        ends->clearTransactionEndCallback(stepKey());
    if (ServerIndex* index = attachedIndex()) {
        // The hook runs while the index and the parent are still recorded, as it needs both. A
        // second call of erased() finds m_added false and reports nothing again.
        if (m_added)
            onErased(*index, parentFolder());
        removeGroupsListener();
    }
    m_added = false;
    m_attachedIndex = nullptr;
    m_attachedIndexLifetime.reset();
    if (ServerIndexFolder* parent = parentFolder())
        parent->childNodeRemoved(this);
    m_parentFolder.reset();
}

void ServerIndexNode::childNodeAdded(ServerIndexNode* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_children.insert(child);
}

void ServerIndexNode::childNodeRemoved(ServerIndexNode* child)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_children.erase(child);
}

void ServerIndexNode::updateInTrash(ServerIndexFolder* parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The flag comes from the parent alone: a child of the folder "trash.7" gets true, and its own
    // children get true through its flag. The trash folder itself is not marked by its own name.
    const bool inTrash = parent && (parent->localInTrash.value() || parent->name().startsWith("trash"));
    // Children derive their flag from this one, so an unchanged value ends the walk.
    if (inTrash == localInTrash.value())
        return;
    localInTrash.setValue(inTrash, EXPLICIT);
    auto* asFolder = dynamic_cast<ServerIndexFolder*>(this);
    const std::vector<ServerIndexNode*> children(m_children.begin(), m_children.end());
    for (ServerIndexNode* child : children)
        child->updateInTrash(asFolder);
}

void ServerIndexNode::setUser(User* user)
{
    FERROW_ASSERT_MAIN_THREAD();
    localAccess.setValue(resolveAccess(user), EXPLICIT);
    m_user.reset(user);
    const std::vector<ServerIndexNode*> children(m_children.begin(), m_children.end());
    for (ServerIndexNode* child : children)
        child->setUser(user);
}

void ServerIndexNode::calculateCachedPermissions(const Korrin::AccessControlList& parentAcl, int32_t depth,
                                                 const GroupMembers& groups)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Starts from a copy of the parent's list. If user 7 owns the parent at depth 1, this node at
    // depth 2 inherits 7 with Edit, still marked depth 1.
    Korrin::AccessControlList list = parentAcl;
    // An owner holds Owner only where the node names him; below it his inherited grant is Edit. The built-in
    // administrator's inherited ownership is dropped altogether.
    for (auto it = list.userPermissions.begin(); it != list.userPermissions.end();) {
        if (it->permission != Korrin::Permission::Owner) {
            ++it;
        } else if (it.key() == 1) {
            it = list.userPermissions.erase(it);
        } else {
            it->permission = Korrin::Permission::Edit;
            ++it;
        }
    }
    const Korrin::ResourcePermissions& overrides = permissionOverrides.value();
    // insert() replaces an inherited entry for the same user, so a node's own grant wins even when
    // it is lower: Edit from depth 1 becomes View at depth 2 if the override says View.
    for (auto it = overrides.userPermissions.cbegin(); it != overrides.userPermissions.cend(); ++it)
        list.userPermissions.insert(it.key(), {it->permission, depth});
    for (auto it = overrides.groupPermissions.cbegin(); it != overrides.groupPermissions.cend(); ++it)
        list.groupPermissions.insert(it.key(), {it->permission, depth});
    // Comes last, so that ownership beats an override for the same user. The values 0, the
    // default, and 1 add no entry.
    if (owner.value() > 1)
        list.userPermissions.insert(owner.value(), {Korrin::Permission::Owner, depth});
    // Stored before the comparison, so that the depth is right even when the list is unchanged.
    m_depth = depth;
    if (list == m_cachedAcl)
        return;
    m_cachedAcl = std::move(list);
    resolveEffectivePermissions(groups);
    // The new list may be the first to mix user and group grants, which is what makes the listener
    // necessary.
    if (attachedIndex() && m_groupsListenerId == -1)
        addGroupsChangedListener();
    const std::vector<ServerIndexNode*> children(m_children.begin(), m_children.end());
    for (ServerIndexNode* child : children)
        child->calculateCachedPermissions(m_cachedAcl, depth + 1, groups);
}

void ServerIndexNode::calculateCachedPermissions(const Korrin::AccessControlList& parentAcl, int32_t depth)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Outside an index there are no group members to resolve with, so nothing is computed;
    // attached() does it when the node is placed.
    if (const ServerIndex* index = serverIndex())
        calculateCachedPermissions(parentAcl, depth, index->cachedGroups());
}

void ServerIndexNode::resolveEffectivePermissions(const GroupMembers& groups)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Resolved on a copy: m_cachedAcl must stay unresolved, as the children inherit it and a later
    // membership change resolves it afresh.
    Korrin::AccessControlList list = m_cachedAcl;
    Korrin::PermissionManager::resolveAcl(list, groups);
    Korrin::ResourcePermissions value;
    value.userPermissions = std::move(list.userPermissions);
    value.groupPermissions = std::move(list.groupPermissions);
    value.editorsCanShare = permissionOverrides.value().editorsCanShare;
    localEffectivePermissions.setValue(value);
}

void ServerIndexNode::addGroupsChangedListener()
{
    FERROW_ASSERT_MAIN_THREAD();
    ServerIndex* index = attachedIndex();
    if (!index || m_groupsListenerId != -1)
        return;
    const auto& users = m_cachedAcl.userPermissions;
    if (m_cachedAcl.groupPermissions.isEmpty() || users.isEmpty())
        return;
    // A node whose only user grant is its owner's resolves to the same list whatever the membership.
    if (users.size() == 1 && users.first().permission == Korrin::Permission::Owner)
        return;
    const Ostrel::WeakNodePtrT<ServerIndexNode> self(this);
    m_groupsListenerId = index->groupsChanged.addListener(Ostrel::EventFlags(), nullptr, [self](const GroupMembers* groups) {
        if (ServerIndexNode* node = *self)
            node->resolveEffectivePermissions(*groups);
    });
}

void ServerIndexNode::removeGroupsListener()
{
    if (m_groupsListenerId == -1)
        return;
    if (ServerIndex* index = attachedIndex())
        index->groupsChanged.removeListener(m_groupsListenerId);
    m_groupsListenerId = -1;
}

Korrin::Permission ServerIndexNode::resolveAccess(const User* user) const
{
    if (!user)
        return Korrin::Permission::None;
    const int32_t userId = user->userId();
    // Only an explicitly set owner counts, and it is tested first, so an administrator who owns
    // the node gets Owner and not Edit.
    if (owner.isValueDefinedOnLayer(EXPLICIT) && owner.value(EXPLICIT) == userId)
        return Korrin::Permission::Owner;
    if (user->isAdmin.value())
        return Korrin::Permission::Edit;
    const Korrin::ResourcePermissions& effective = localEffectivePermissions.value();
    // A grant to the user himself decides even if a group would give more: View for the user and
    // Edit for his group gives View.
    if (const auto own = effective.userPermissions.constFind(userId); own != effective.userPermissions.cend())
        return own->permission;
    // Several groups combine to the highest value: View (1) from one and Edit (2) from another
    // gives Edit.
    Korrin::Permission best = Korrin::Permission::None;
    for (const int32_t group : user->groups.values()) {
        if (const auto grant = effective.groupPermissions.constFind(group); grant != effective.groupPermissions.cend())
            best = std::max(best, grant->permission);
    }
    return best;
}

void ServerIndexNode::grantsChanged()
{
    // Without a folder as host the node starts from the empty list at depth 0.
    if (const auto* parent = dynamic_cast<const ServerIndexFolder*>(host()))
        calculateCachedPermissions(parent->cachedAcl(), parent->depth() + 1);
    else
        calculateCachedPermissions(emptyAcl(), 0);
}

void ServerIndexNode::editorsCanShareChanged()
{
    const bool flag = permissionOverrides.value().editorsCanShare;
    Korrin::ResourcePermissions effective = localEffectivePermissions.value();
    // Skips a write that would change nothing; otherwise only the flag is replaced and the
    // resolved grants stay as they are.
    if (effective.editorsCanShare == flag)
        return;
    effective.editorsCanShare = flag;
    localEffectivePermissions.setValue(effective);
}

void ServerIndexNode::effectivePermissionsChanged()
{
    // The user is unchanged here, but his level may not be. changed() is called in either case,
    // since the grants themselves are part of what is reported.
    localAccess.setValue(resolveAccess(user()), EXPLICIT);
    changed();
}

} // namespace Quillon
