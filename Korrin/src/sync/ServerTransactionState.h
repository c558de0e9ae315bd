#pragma once

#include "core/DocumentItemMap.h"
#include "core/NodeItemMap.h"
#include "sync/ServerItemMapTraits.h"

#include "documents/ServerAttribute.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Korrin {

class PlannedPermissionTree;
class ServerDocument;
class ServerDocumentConnection;
class ServerNode;
class ServerTransactionUndo;

// The working set of one commit: it overlays the caller's connection with what the transaction introduces,
// moves, renames, deletes or changes in permissions, so that each action is checked against the effects of
// the ones before it. Created by the commit, kept by a forwarded-transaction entry until the creator answers.
// Qt main thread only.
class ServerTransactionState
{
public:
    using NodePtr = std::shared_ptr<ServerNode>;
    using Passwords = QHash<QByteArray, QString>;

    struct NewCanvas
    {
        std::shared_ptr<ServerDocument> document;
        NodePtr indexNode;
        NodePtr parent;
    };

    // A canvas or folder whose name or folder changes in the transaction.
    struct Rename
    {
        NodePtr node;
        NodePtr newParent; // empty when the node stays in its folder
        QString newName; // null when the name does not change
        int32_t order = 0; // the record's place among the renames, from 1
    };
    using CanvasRename = Rename;
    using FolderRename = Rename;

    ServerTransactionState(ServerDocumentConnection& connection, const Passwords& passwords);
    ~ServerTransactionState();
    ServerTransactionState(const ServerTransactionState&) = delete;
    ServerTransactionState& operator=(const ServerTransactionState&) = delete;

    ServerDocumentConnection& connection() const { return m_connection; }

    // The checks of the whole transaction, after every action was validated; the first refusal throws.
    void validateOperations(ServerDocumentConnection& connection);
    void validatePermissionChanges() const;
    void validateCanvasOperations(ServerDocumentConnection& connection);
    void validateFolderOperations();
    void validateVantorOperations(ServerDocumentConnection& connection);

    // Lookups see the state first, then the caller's connection; deleted nodes read as absent until the whole
    // commit has been validated. The actions are then applied (or forwarded) one by one, each against the
    // document as the actions before it left it: a node that a later action deletes must still be found.
    NodePtr findNodeByReadId(uint32_t readId) const;
    NodePtr findNodeByGuid(const QByteArray& guid, bool includeDeleted = false) const;
    std::shared_ptr<ServerAttribute> findAttributeByReadId(uint32_t readId) const;

    // A read id the connection binds to another node than this one, which no earlier action deletes, is refused
    // with the text of the connection's map, which could not bind it once the earlier actions were applied.
    void addNodeByReadId(uint32_t readId, const QByteArray& guid, const NodePtr& node);
    // The read id an attribute introduction of the commit binds to the node's attribute of the name, when applied;
    // refused as above when the connection or an earlier introduction binds it to another attribute.
    void bindAttributeReadId(uint32_t readId, const ServerNode& node, const QByteArray& name);
    void addAttributeByReadId(uint32_t readId, uint64_t localId, const std::shared_ptr<ServerAttribute>& attribute);
    void addAttributeByWriteId(uint32_t writeId, uint64_t localId, const std::shared_ptr<ServerAttribute>& attribute);

    // After the creator accepted a forwarded commit: the read ids into the caller's maps, the write ids into
    // the creator's. An exception stops the merge where it occurs.
    void mergeReadIdMap(ServerDocumentConnection& connection);
    void mergeWriteIdMap(ServerDocumentConnection& connection);

    void addRoot(const NodePtr& node) { m_newRoot = node; }
    const NodePtr& newRoot() const { return m_newRoot; }

    void addNewCanvas(const std::shared_ptr<ServerDocument>& document, const NodePtr& indexNode, const NodePtr& parent);
    // NotFoundError "Canvas not found" when no new canvas has that index node.
    const NewCanvas& findNewCanvas(const NodePtr& indexNode) const;
    const std::vector<NewCanvas>& newCanvases() const { return m_newCanvases; }

    void trackCanvasRename(const NodePtr& node, const NodePtr& newParent, const QString& newName);
    void trackFolderRename(const NodePtr& node, const NodePtr& newParent, const QString& newName);
    const std::unordered_map<NodePtr, CanvasRename>& canvasRenames() const { return m_canvasRenames; }
    const std::unordered_map<NodePtr, FolderRename>& folderRenames() const { return m_folderRenames; }

    // The latest recorded parent wins: it is the one the move applies. A move to no parent is detachNode.
    void reparentNode(const NodePtr& node, const NodePtr& newParent);
    // The node leaves its parent: it holds no place and no name until a later action puts it somewhere, and the
    // commit is refused when none does. key names the detaching action.
    void detachNode(const NodePtr& node, const void* key);
    // Whether a later action needs the node of the detach of key out of its old parent before the node's next
    // move: the parent's deletion, its name taken there, a move that the node's old place would make circular
    // or put in the trash. Otherwise the next move takes the node straight from its old parent, as one change.
    bool needsDetach(const void* key) const { return m_neededDetaches.count(key) != 0; }
    bool hasNeededDetaches() const { return !m_neededDetaches.empty(); }
    // The parent a node's rights come from: its parent, or while a detach holds it, the one it was taken from.
    NodePtr permissionParentOf(const NodePtr& node) const;
    // Refuses a commit that leaves a node it detached without a parent.
    void validateDetachedNodes() const;
    NodePtr newParent(const NodePtr& node) const;
    // The parent a node introduced by the commit is added under.
    void placeNewNode(const NodePtr& node, const NodePtr& parent);

    // The tree as the actions validated so far leave it, so that each action is checked where the ones before
    // it put the nodes; once the commit is validated, the document's own tree, which the actions applied so
    // far have brought to the same place.
    NodePtr parentOf(const NodePtr& node) const;
    NodePtr childOf(const ServerNode& parent, const QByteArray& name) const;
    std::vector<NodePtr> childrenOf(const NodePtr& node) const;
    // Whether node is candidate or one of its ancestors.
    bool isAtOrAbove(const ServerNode& node, const NodePtr& candidate) const;
    // The owner of the trash folder above the node, 0 when none is.
    int trashOwnerAbove(const NodePtr& node) const;
    // A different node that the parent holds under the name.
    NodePtr siblingOfName(const ServerNode& parent, const QByteArray& name, const QByteArray& guid) const;

    // The simple value an earlier action of the commit gives a node's attribute, for the checks of the actions
    // after it; none once the commit is validated, when the document holds the values the actions applied.
    struct PlannedValue
    {
        uint32_t typeId = 0;
        QByteArray bytes;
    };
    void planValue(const ServerNode& node, const QByteArray& name, uint32_t typeId, const QByteArray& value);
    std::optional<PlannedValue> plannedValue(const ServerNode& node, const QByteArray& name) const;

    void deleteNode(const NodePtr& node);
    bool isDeleted(uint64_t localId) const { return m_deletedNodes.count(localId) != 0; }

    // Counts the changes of the tree above: each placement and deletion.
    uint64_t revision() const { return m_revision; }
    // The permission views of the server-index nodes in that tree, for the checks of the next action.
    const PlannedPermissionTree& permissionTree() const;

    // Called once every action and the whole commit passed validation.
    void markValidated()
    {
        m_validated = true;
        ++m_revision;
    }
    bool isValidated() const { return m_validated; }

    // While the commit is tried on its muted document: where the actions record what they change, so that it
    // can be taken back; null otherwise. Each setting begins a pass over the document's tree.
    ServerTransactionUndo* undo() const { return m_undo; }
    void setUndo(ServerTransactionUndo* undo)
    {
        m_undo = undo;
        ++m_revision;
    }

    void trackVantorAction(const NodePtr& node) { m_vantorActions.push_back(node); }
    const std::vector<NodePtr>& vantorActions() const { return m_vantorActions; }

    void trackPermissionChange() { ++m_permissionChanges; }
    bool hasPermissionChange() const { return m_permissionChanges != 0; }

    // The password the client sent for the document, null when none.
    QString password(const QByteArray& documentId) const { return m_passwords.value(documentId); }

    bool forward() const { return m_forward; }
    void setForward(bool forward) { m_forward = forward; }

    // Work to run once every action of a commit that is not forwarded has been performed, in the order added.
    void addCommittedListener(std::function<void()> listener) { m_committedListeners.push_back(std::move(listener)); }
    void raiseCommitted();

    const NodeItemMap<ServerNode, uint64_t>& nodes() const { return m_nodes; }
    const DocumentItemMap<ServerAttribute, uint64_t>& attributes() const { return m_attributes; }

private:
    static void trackRename(std::unordered_map<NodePtr, Rename>& map, const NodePtr& node, const NodePtr& newParent,
                            const QString& newName);
    // Marks as needed the open detaches that the placement of node under parent, or the deletion of a node,
    // needs out of the way; see needsDetach.
    void needDetachesInTheWay(const NodePtr& node, const NodePtr& parent);
    void needDetachesFrom(const NodePtr& deleted);

    struct Detach
    {
        NodePtr oldParent;
        const void* key = nullptr;
    };

    std::vector<std::function<void()>> m_committedListeners;
    ServerDocumentConnection& m_connection;
    NodePtr m_newRoot;
    DocumentItemMap<ServerAttribute, uint64_t> m_attributes;
    NodeItemMap<ServerNode, uint64_t> m_nodes;
    std::unordered_set<uint64_t> m_deletedNodes;
    std::map<uint32_t, std::pair<const ServerNode*, QByteArray>> m_attributeReadIds;
    std::vector<NewCanvas> m_newCanvases;
    std::vector<NodePtr> m_vantorActions;
    int32_t m_permissionChanges = 0;
    std::unordered_map<NodePtr, CanvasRename> m_canvasRenames;
    std::unordered_map<NodePtr, FolderRename> m_folderRenames;
    Passwords m_passwords;
    std::unordered_map<NodePtr, NodePtr> m_newParents;
    // Where the commit puts the nodes it moves or introduces, and the latest node it puts under each name.
    std::unordered_map<NodePtr, NodePtr> m_placements;
    std::map<std::pair<const ServerNode*, QByteArray>, NodePtr> m_arrivals;
    std::map<std::pair<const ServerNode*, QByteArray>, PlannedValue> m_plannedValues;
    // The nodes detached and not yet put anywhere again; the detaches a later action needs; the parent each
    // node's latest detach took it from.
    std::unordered_map<NodePtr, Detach> m_openDetaches;
    std::unordered_set<const void*> m_neededDetaches;
    std::unordered_map<NodePtr, NodePtr> m_detachedFrom;
    uint64_t m_revision = 0;
    mutable std::unique_ptr<PlannedPermissionTree> m_permissionTree;
    ServerTransactionUndo* m_undo = nullptr;
    bool m_forward = false;
    bool m_validated = false;
};

} // namespace Korrin
