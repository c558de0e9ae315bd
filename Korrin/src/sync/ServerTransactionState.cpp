/*
 * Plans what a commit will do to the node tree without touching the document while its actions are
 * validated. Placements, deletions and values pile up in the order of the actions, and the tree
 * lookups put that plan before the real nodes, so each check sees the effect of the earlier ones.
 * Once the state is marked validated, the same lookups read the document, which the actions are
 * then changing. A move to no parent stays an open detach until a later placement closes it.
 * Detaches that another action depends on are marked as needed, which makes ServerTransaction
 * rewrite its list and validate again with a new state.
 */
#include "sync/ServerTransactionState.h"

#include "sync/PlannedPermissionTree.h"
#include "sync/ServerDocumentConnection.h"

#include "core/KorrinErrors.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include "ferrow/ThreadAffinity.h"

#include <stdexcept>

namespace Korrin {

ServerTransactionState::ServerTransactionState(ServerDocumentConnection& connection, const Passwords& passwords)
    : m_connection(connection)
    , m_passwords(passwords)
{
}

ServerTransactionState::~ServerTransactionState() = default;

ServerTransactionState::NodePtr ServerTransactionState::findNodeByReadId(uint32_t readId) const
{
    NodePtr node = m_nodes.findObjectByReadId(readId);
    if (!node)
        node = m_connection.nodeIds().findObjectByReadId(readId);
    // If the state's own map yields a node that is planned for deletion, the result is null; the
    // connection's map is not tried after that.
    return node && !m_validated && isDeleted(node->id()) ? nullptr : node;
}

ServerTransactionState::NodePtr ServerTransactionState::findNodeByGuid(const QByteArray& guid, bool includeDeleted) const
{
    NodePtr node = m_nodes.findObjectByGuid(guid);
    if (!node)
        node = m_connection.nodeIds().findObjectByGuid(guid);
    // includeDeleted makes a difference only during validation, because deletions hide nothing
    // afterwards.
    return node && !includeDeleted && !m_validated && isDeleted(node->id()) ? nullptr : node;
}

std::shared_ptr<ServerAttribute> ServerTransactionState::findAttributeByReadId(uint32_t readId) const
{
    std::shared_ptr<ServerAttribute> attribute = m_attributes.findObjectByReadId(readId);
    return attribute ? attribute : m_connection.attributeIds().findObjectByReadId(readId);
}

void ServerTransactionState::addNodeByReadId(uint32_t readId, const QByteArray& guid, const NodePtr& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    const NodePtr bound = m_connection.nodeIds().findObjectByReadId(readId);
    // If read id 7 is bound to node A, it can be given to A again, or to B once an earlier action
    // deletes A; otherwise B is refused. Only the state's own map is written here.
    if (bound && bound != node && !isDeleted(bound->id()))
        throw std::invalid_argument("addItemByReadId A2");
    m_nodes.addItemByReadId(readId, guid, node->id(), node);
}

void ServerTransactionState::bindAttributeReadId(uint32_t readId, const ServerNode& node, const QByteArray& name)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The id is tied to node and name instead of an attribute object, because the attribute may
    // not exist until the commit is applied.
    const std::pair<const ServerNode*, QByteArray> target{&node, name};
    const auto planned = m_attributeReadIds.find(readId);
    bool taken = planned != m_attributeReadIds.end() && planned->second != target;
    // An id that is already planned was checked against the connection the first time, so it is
    // now compared with the plan alone. Repeating the same target is allowed.
    if (planned == m_attributeReadIds.end()) {
        const std::shared_ptr<ServerAttribute> bound = m_connection.attributeIds().findObjectByReadId(readId);
        const NodePtr host = bound ? bound->parentNode() : nullptr;
        // An id counts as free when its attribute sits on a node that the commit has deleted so
        // far. A bound attribute without a host node still holds its id.
        taken = bound && bound != node.childAttribute(name) && !(host && isDeleted(host->id()));
    }
    if (taken)
        throw std::invalid_argument("addItemByReadId A");
    m_attributeReadIds[readId] = target;
}

void ServerTransactionState::addAttributeByReadId(uint32_t readId, uint64_t localId,
                                                  const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_attributes.addItemByReadId(readId, localId, attribute);
}

void ServerTransactionState::addAttributeByWriteId(uint32_t writeId, uint64_t localId,
                                                   const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_attributes.addItemByWriteId(writeId, localId, attribute);
}

void ServerTransactionState::mergeReadIdMap(ServerDocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Nodes go in before attributes, so an exception among the attributes leaves the nodes merged.
    // The state's own maps are just read.
    for (const auto& [readId, holder] : m_nodes.byReadId())
        connection.nodeIds().addItemByReadId(readId, holder->object->guid, holder->object->id(), holder->object);
    for (const auto& [readId, holder] : m_attributes.byReadId())
        connection.attributeIds().addItemByReadId(readId, holder->object->id(), holder->object);
}

void ServerTransactionState::mergeWriteIdMap(ServerDocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    for (const auto& [writeId, holder] : m_nodes.byWriteId())
        connection.nodeIds().addItemByWriteId(writeId, holder->object->guid, holder->object->id(), holder->object);
    for (const auto& [writeId, holder] : m_attributes.byWriteId())
        connection.attributeIds().addItemByWriteId(writeId, holder->object->id(), holder->object);
}

void ServerTransactionState::addNewCanvas(const std::shared_ptr<ServerDocument>& document, const NodePtr& indexNode,
                                          const NodePtr& parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_newCanvases.push_back(NewCanvas{document, indexNode, parent});
}

// The reference points into m_newCanvases, so it must not be kept across a later addNewCanvas.
const ServerTransactionState::NewCanvas& ServerTransactionState::findNewCanvas(const NodePtr& indexNode) const
{
    for (const NewCanvas& canvas : m_newCanvases) {
        if (canvas.indexNode == indexNode)
            return canvas;
    }
    throw NotFoundError("Canvas not found");
}

void ServerTransactionState::trackRename(std::unordered_map<NodePtr, Rename>& map, const NodePtr& node,
                                         const NodePtr& newParent, const QString& newName)
{
    // Several changes to one node are merged into one record: a move followed by a rename keeps
    // both the parent and the name.
    Rename& rename = map[node];
    rename.node = node;
    // The new entry is already counted in size(), so the third distinct node gets 3 and keeps it
    // through later changes. The number is needed because the unordered map does not preserve the
    // order of the renames. Canvases and folders are numbered separately.
    if (rename.order == 0)
        rename.order = static_cast<int32_t>(map.size());
    if (newParent)
        rename.newParent = newParent;
    // Null means no change of name; an empty name that is not null is recorded.
    if (!newName.isNull())
        rename.newName = newName;
}

void ServerTransactionState::trackCanvasRename(const NodePtr& node, const NodePtr& newParent, const QString& newName)
{
    FERROW_ASSERT_MAIN_THREAD();
    trackRename(m_canvasRenames, node, newParent, newName);
}

void ServerTransactionState::trackFolderRename(const NodePtr& node, const NodePtr& newParent, const QString& newName)
{
    FERROW_ASSERT_MAIN_THREAD();
    trackRename(m_folderRenames, node, newParent, newName);
}

void ServerTransactionState::reparentNode(const NodePtr& node, const NodePtr& newParent)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Holds moves alone, unlike m_placements, which also covers nodes the commit introduces.
    m_newParents[node] = newParent;
    placeNewNode(node, newParent);
}

void ServerTransactionState::detachNode(const NodePtr& node, const void* key)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Has to be read first, because after reparentNode the planned parent is null. Detaching A
    // from P leaves an open detach naming P; a later move of A to Q closes it, while
    // m_detachedFrom goes on naming P.
    const NodePtr oldParent = parentOf(node);
    m_openDetaches[node] = Detach{oldParent, key};
    m_detachedFrom[node] = oldParent;
    reparentNode(node, nullptr);
}

// Works out which waiting detaches must really happen before this placement. Those it does not
// mark can be merged with the node's next move.
void ServerTransactionState::needDetachesInTheWay(const NodePtr& node, const NodePtr& parent)
{
    if (m_openDetaches.empty())
        return;
    for (const auto& [detached, detach] : m_openDetaches) {
        // The detached node would still hold this name under the parent if its detach were merged
        // into a later move.
        if (detached != node && detach.oldParent == parent && detached->name == node->name)
            m_neededDetaches.insert(detach.key);
    }
    // Above the new parent as the document holds it while the detaches wait for their next moves: through each
    // detached node to its old parent. Reaching the node itself or a trash folder there needs those detaches.
    std::vector<const void*> passed;
    // Example: B is detached from A, then A is moved under B. The walk starts at B, which has no
    // planned parent, steps to its old parent A and meets the node being moved, so B's detach is
    // needed. Each such step adds a key, so the bound stops a walk that goes round: with 2 open
    // detaches it ends once 3 keys are passed.
    for (NodePtr p = parent; p && passed.size() <= m_openDetaches.size();) {
        // A trash folder counts only after a step through an old parent; one reached without such
        // a step is above the parent whether or not a detach is merged.
        if (p == node || (!passed.empty() && ServerIndex::isTrashFolder(p.get()))) {
            m_neededDetaches.insert(passed.begin(), passed.end());
            return;
        }
        NodePtr up = parentOf(p);
        const auto open = up ? m_openDetaches.end() : m_openDetaches.find(p);
        // A detach already marked as needed will take place on its own, so its old parent is no
        // longer followed.
        if (open != m_openDetaches.end() && !needsDetach(open->second.key)) {
            passed.push_back(open->second.key);
            up = open->second.oldParent;
        }
        p = up;
    }
}

// A node that waits to be moved elsewhere must have left its old parent before that parent is
// deleted.
void ServerTransactionState::needDetachesFrom(const NodePtr& deleted)
{
    for (const auto& [detached, detach] : m_openDetaches) {
        if (detach.oldParent == deleted)
            m_neededDetaches.insert(detach.key);
    }
}

ServerTransactionState::NodePtr ServerTransactionState::permissionParentOf(const NodePtr& node) const
{
    if (NodePtr parent = parentOf(node))
        return parent;
    // A node the commit deletes keeps the rights of the place it is deleted from, which its link still names.
    if (isDeleted(node->id()))
        return node->parent();
    // Only while the commit's validation holds it detached, and not from below itself, where a later move of its
    // old parent may have put that parent.
    const auto from = m_validated ? m_detachedFrom.end() : m_detachedFrom.find(node);
    // If A is detached from P and P is then moved below A, the walk up from P reaches A. Returning
    // P would make the chain of permission parents circular, so the answer is null.
    return from == m_detachedFrom.end() || !from->second || isAtOrAbove(*node, from->second) ? nullptr : from->second;
}

void ServerTransactionState::validateDetachedNodes() const
{
    // A committed node without a parent would be stored apart from the tree and never shown again.
    for (const auto& [node, detach] : m_openDetaches) {
        // A node that is detached and later deleted needs no new place.
        if (!isDeleted(node->id()))
            throw std::invalid_argument("Reparenting to no parent not allowed");
    }
}

void ServerTransactionState::placeNewNode(const NodePtr& node, const NodePtr& parent)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (parent) {
        // Must run before the placement is recorded, because it walks the tree as the earlier
        // actions left it.
        needDetachesInTheWay(node, parent);
        m_openDetaches.erase(node);
    }
    m_placements[node] = parent;
    // Detaches count as well, since a null parent is also a change of the planned tree.
    ++m_revision;
    // An older entry is not removed: a node moved to P and then to Q is still listed under P.
    // childOf rejects such an entry by asking parentOf.
    if (parent)
        m_arrivals[{parent.get(), node->name}] = node;
}

ServerTransactionState::NodePtr ServerTransactionState::parentOf(const NodePtr& node) const
{
    if (!m_validated) {
        const auto placed = m_placements.find(node);
        // A null placement is an answer too: a detached node has no parent, whatever its own link
        // says.
        if (placed != m_placements.end())
            return placed->second;
    }
    // A stale link names nobody's child.
    NodePtr parent = node->parent();
    return parent && parent->childNode(node->name) == node ? parent : nullptr;
}

ServerTransactionState::NodePtr ServerTransactionState::childOf(const ServerNode& parent, const QByteArray& name) const
{
    if (m_validated)
        return parent.childNode(name);
    // Applied to both candidates below, since either may be out of date: the arrival may have
    // moved on, and the document's child may have been moved or deleted by the plan.
    const auto holds = [&](const NodePtr& child) {
        return child && !isDeleted(child->id()) && parentOf(child).get() == &parent;
    };
    // The arrival is tried first because a node placed by the commit can take over a name whose
    // former holder has left.
    const auto arrival = m_arrivals.find({&parent, name});
    if (arrival != m_arrivals.end() && holds(arrival->second))
        return arrival->second;
    NodePtr child = parent.childNode(name);
    return holds(child) ? child : nullptr;
}

std::vector<ServerTransactionState::NodePtr> ServerTransactionState::childrenOf(const NodePtr& node) const
{
    std::vector<NodePtr> children;
    for (const auto& [name, child] : node->children()) {
        // Leaves out children that the plan has moved away, deleted or replaced under their name.
        if (childOf(*node, name) == child)
            children.push_back(child);
    }
    if (m_validated)
        return children;
    // The map is sorted by parent and then by name, so the arrivals of one parent stand together
    // and the loop can stop at the first key of another.
    const auto first = m_arrivals.lower_bound({node.get(), QByteArray()});
    for (auto it = first; it != m_arrivals.end() && it->first.first == node.get(); ++it) {
        // The last test avoids listing a node twice: one moved out of this parent and back again
        // is still among the document's children, so the first loop has already added it.
        if (childOf(*node, it->first.second) == it->second && node->childNode(it->first.second) != it->second)
            children.push_back(it->second);
    }
    return children;
}

bool ServerTransactionState::isAtOrAbove(const ServerNode& node, const NodePtr& candidate) const
{
    for (NodePtr p = candidate; p; p = parentOf(p)) {
        if (p.get() == &node)
            return true;
    }
    return false;
}

int ServerTransactionState::trashOwnerAbove(const NodePtr& node) const
{
    // Starts at the parent, so a trash folder is not counted as lying in itself. A null node gives
    // 0.
    for (NodePtr p = node ? parentOf(node) : nullptr; p; p = parentOf(p)) {
        if (const int owner = ServerIndex::isTrashFolder(p.get()))
            return owner;
    }
    return 0;
}

ServerTransactionState::NodePtr ServerTransactionState::siblingOfName(const ServerNode& parent, const QByteArray& name,
                                                                      const QByteArray& guid) const
{
    // The same node under its own guid is no conflict, so an action may name a place the node
    // already holds.
    NodePtr existing = childOf(parent, name);
    return existing && existing->guid != guid ? existing : nullptr;
}

ServerTransactionState::NodePtr ServerTransactionState::newParent(const NodePtr& node) const
{
    // Null stands both for a node the commit does not move and for one whose latest move was a
    // detach.
    const auto it = m_newParents.find(node);
    return it == m_newParents.end() ? nullptr : it->second;
}

void ServerTransactionState::planValue(const ServerNode& node, const QByteArray& name, uint32_t typeId,
                                       const QByteArray& value)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A later value for the same attribute replaces the earlier one, as it would when the actions
    // are applied in order.
    m_plannedValues[{&node, name}] = PlannedValue{typeId, value};
}

std::optional<ServerTransactionState::PlannedValue> ServerTransactionState::plannedValue(const ServerNode& node,
                                                                                         const QByteArray& name) const
{
    if (m_validated)
        return std::nullopt;
    const auto planned = m_plannedValues.find({&node, name});
    return planned == m_plannedValues.end() ? std::nullopt : std::optional<PlannedValue>(planned->second);
}

void ServerTransactionState::deleteNode(const NodePtr& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Only the node itself is entered as deleted; isDeleted does not answer for the nodes below
    // it.
    needDetachesFrom(node);
    m_deletedNodes.insert(node->id());
    ++m_revision;
}

const PlannedPermissionTree& ServerTransactionState::permissionTree() const
{
    // Created on first use and kept for the life of the state, which it refers back to.
    if (!m_permissionTree)
        m_permissionTree = std::make_unique<PlannedPermissionTree>(*this);
    return *m_permissionTree;
}

void ServerTransactionState::raiseCommitted()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The list is moved out first, so a listener that adds another does not change the one being
    // walked, and a second call does not repeat the work. If a listener throws, those after it are
    // dropped.
    const auto listeners = std::move(m_committedListeners);
    m_committedListeners.clear();
    for (const auto& listener : listeners)
        listener();
}

} // namespace Korrin
