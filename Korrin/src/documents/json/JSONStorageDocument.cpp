/*
 * Keeps a document's stored nodes by id and moves them between RAM and the node file. After
 * releaseNodesToFile the map is empty, and a change takes one of two paths: readBackNodesForChange
 * loads the file and lays the held nodes over it, or viewFileForChanges opens a view from which
 * findNode pulls single nodes into the map. A set rootNodeId stands for the whole tree in RAM,
 * while a heldReserve of 0 or more stands for a map with just the held part. nodeAssets rescans
 * the asset ids on demand when nodeAssetsStale is set.
 */
#include "documents/json/JSONStorageDocument.h"

#include "documents/json/JSONAssetValueReader_p.h"
#include "documents/json/JSONNodeFileView_p.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageNode.h"

#include "brisko/ValueTypeId.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "ferrow/Trace.h"

#include <utility>

namespace Korrin {

JSONStorageDocument::JSONStorageDocument() = default;

void JSONStorageDocument::setDocumentState(DocumentState newState, uint32_t)
{
    state = newState;
}

void JSONStorageDocument::setRootNodeId(const QByteArray& nodeId)
{
    rootNodeId = nodeId;
    nodesChanged = true;
    nodeAssetsStale = true;
}

void JSONStorageDocument::setPasswords(const ServerDocumentPasswords& newPasswords)
{
    passwords = newPasswords;
}

void JSONStorageDocument::setNodeTypes(std::shared_ptr<ServerDocumentNodeTypes> types)
{
    nodeTypes = std::move(types);
    // Cleared before the null check, so without types the index is empty and
    // scanNodeAssetsFromNodes finds no asset ids.
    assetAttributes.clear();
    if (!nodeTypes) {
        Ferrow::Trace::error("JSONStorageDocument::setNodeTypes # No node type definitions for document type \"%s\" "
                             "(document %s)",
                             type.constData(), id.constData());
        return;
    }
    for (const QByteArray& typeName : nodeTypes->typeNames()) {
        const ServerNodeTypeDefinition* definition = nodeTypes->findType(typeName);
        if (!definition)
            continue;
        // A type gets an entry at its first asset attribute; one with none has no entry, and the
        // scan skips its nodes as a whole.
        for (const auto& attribute : definition->attributes)
            if (attribute.typeId == Brisko::ValueTypeId::Asset)
                assetAttributes[typeName].insert(attribute.name);
    }
}

std::shared_ptr<JSONStorageNode> JSONStorageDocument::findNode(const QByteArray& nodeId, bool forChange)
{
    if (forChange) {
        nodesChanged = true;
        nodeAssetsStale = true;
    }
    std::shared_ptr<JSONStorageNode> node = nodeMap.value(nodeId);
    // The node read from the view is put into nodeMap, so later lookups return the same object and
    // changes made to it are not lost. From then on it counts as a held node, even if it was just
    // looked at.
    if (!node && fileView) {
        node = fileView->node(nodeId);
        if (node)
            nodeMap.insert(node->guid, node);
    }
    return node;
}

void JSONStorageDocument::addNode(const std::shared_ptr<JSONStorageNode>& node)
{
    nodeMap.insert(node->guid, node);
    if (fileView)
        fileView->add(node->guid);
    if (node->parentId.isEmpty())
        return;
    // forChange is true because the parent's child set changes: the call raises both change flags
    // and, with a view open, pulls the parent out of the file into nodeMap.
    if (const auto parent = findNode(node->parentId, true))
        parent->addChildNodeGuid(node->guid);
    else if (fileView)
        unlinkedNodes.insert(node->guid);
}

bool JSONStorageDocument::removeNode(const QByteArray& nodeId)
{
    const auto node = nodeMap.value(nodeId);
    if (!node)
        return false;
    if (!node->parentId.isEmpty())
        if (const auto parent = findNode(node->parentId, true))
            parent->removeChildNodeGuid(nodeId);
    nodeMap.remove(nodeId);
    return true;
}

QList<std::shared_ptr<JSONStorageNode>> JSONStorageDocument::nodes() const
{
    return nodeMap.values();
}

const QSet<QByteArray>& JSONStorageDocument::nodeAssets()
{
    // Without a root id nodeMap is empty or holds just the nodes touched by a flush, so a scan of
    // it would miss assets; the file is scanned instead.
    if (nodeAssetsStale) {
        if (rootNodeId.isEmpty())
            scanNodeAssetsFromFile();
        else
            scanNodeAssetsFromNodes();
    }
    return nodeAssetIds;
}

void JSONStorageDocument::scanNodeAssetsFromNodes()
{
    nodeAssetIds.clear();
    nodeAssetsStale = false;
    JSONAssetValueReader reader;
    for (const auto& node : std::as_const(nodeMap)) {
        const auto names = assetAttributes.constFind(node->type);
        if (names == assetAttributes.constEnd())
            continue;
        for (const QByteArray& attributeName : *names) {
            const auto value = node->attribute(attributeName);
            JSONStorageAttributeSimple* simple = value ? value->asSimple() : nullptr;
            if (!simple || simple->value.isEmpty())
                continue;
            if (const auto assetId = reader.read(simple->value))
                nodeAssetIds.insert(*assetId);
        }
    }
}

void JSONStorageDocument::dropNodeDataFromRAM()
{
    // Has to come before the map is cleared: the scan needs the nodes, and doing it now spares a
    // later read of the file. It runs with a root id only, as a partly filled map would give a
    // partial set.
    if (!rootNodeId.isEmpty() && nodeAssetsStale)
        scanNodeAssetsFromNodes();
    nodeMap.clear();
    rootNodeId.clear();
    nodesReleased = false;
    awaitingRewrite = false;
    rewriteFromLiveTree = nullptr;
    fileView.reset();
    heldReserve = -1;
    unlinkedNodes.clear();
}

void JSONStorageDocument::linkChildren()
{
    // A pass of its own: cleared in the linking loop, a parent visited after its child would lose
    // the link just made.
    for (const auto& node : std::as_const(nodeMap))
        node->childNodeGuids.clear();
    for (const auto& node : std::as_const(nodeMap))
        if (const auto parent = node->parentId.isEmpty() ? nullptr : nodeMap.value(node->parentId))
            parent->addChildNodeGuid(node->guid);
}

bool JSONStorageDocument::viewFileForChanges(int addedNodes)
{
    fileView = JSONNodeFileView::open(nodedataFilename(), nodeTypes, heldReserve, addedNodes);
    if (!fileView)
        return false;
    // Kept beyond closeFileView, so nodesInRAM stays true for the held nodes and the next view is
    // opened with the same reserve. When the open fails, the old value stays.
    heldReserve = fileView->reserved();
    return true;
}

void JSONStorageDocument::closeFileView()
{
    fileView.reset();
}

void JSONStorageDocument::noteNodeFileWrittenFromView()
{
    nodeFileAsWritten.stamp = JSONNodeFileView::fileStamp(nodedataFilename());
    nodeFileAsWritten.types = nodeTypes;
    nodeFileAsWritten.writtenFromRAM.clear();
    // Every held node is listed, changed or not. With A and B held out of 100 nodes in the file,
    // these two are written anew next time and the text of the other 98 can be copied.
    for (auto it = nodeMap.cbegin(); it != nodeMap.cend(); ++it)
        nodeFileAsWritten.writtenFromRAM.insert(it.key());
}

bool JSONStorageDocument::removeSubtreeOfFileView(const QByteArray& nodeId)
{
    if (!nodeMap.contains(nodeId) && !fileView->contains(nodeId))
        return false;
    // Needs an open view. For A over B over C the levels are {A}, {B}, {C} and then empty, which
    // ends the loop. Ids already in subtree are not taken again, so a ring of parent ids ends too.
    QSet<QByteArray> subtree{nodeId};
    QSet<QByteArray> level{nodeId};
    // One pass over the nodes per level of the subtree: a held node's parent id is the current one.
    while (!level.isEmpty()) {
        QSet<QByteArray> next;
        const auto visit = [&](const QByteArray& id, const QByteArray& parentId) {
            if (level.contains(parentId) && !subtree.contains(id) && !unlinkedNodes.contains(id))
                next.insert(id);
        };
        fileView->forEachFileNode([&](const QByteArray& id, const QByteArray& parentId) {
            // A held node may have been moved since the file was written, so its parent id in RAM
            // goes before the one in the file.
            const auto held = nodeMap.constFind(id);
            visit(id, held == nodeMap.cend() ? parentId : held.value()->parentId);
        });
        // Reaches the held nodes the file does not have yet; those visited above are met twice,
        // which the set absorbs.
        for (auto it = nodeMap.cbegin(); it != nodeMap.cend(); ++it)
            visit(it.key(), it.value()->parentId);
        subtree.unite(next);
        level = std::move(next);
    }
    for (const QByteArray& id : std::as_const(subtree)) {
        fileView->remove(id);
        nodeMap.remove(id);
    }
    return true;
}

int JSONStorageDocument::storedNodeCount() const
{
    return fileView ? fileView->nodeCount() : int(nodeMap.size());
}

bool JSONStorageDocument::releaseNodesToFile(std::function<void()> rewrite)
{
    if (nodesChanged || !nodesInRAM())
        return false;
    dropNodeDataFromRAM();
    // Set after the drop, which resets both this flag and the rewrite callback.
    nodesReleased = true;
    rewriteFromLiveTree = std::move(rewrite);
    return true;
}

bool JSONStorageDocument::readBackNodesForChange()
{
    if (awaitingRewrite)
        return false;
    if (!nodesReleased)
        return true;
    nodesReleased = false;
    fileView.reset();
    // The load starts from an empty map while the held nodes wait aside. heldReserve is reset only
    // after the load, since it still describes the map being rebuilt.
    QHash<QByteArray, std::shared_ptr<JSONStorageNode>> held = std::exchange(nodeMap, {});
    if (loadNodedataFromFile()) {
        heldReserve = -1;
        // A held node is the one the file was written from, or newer where that write failed: it takes the
        // place of its file's node (a node the file lacks comes last), and the tree is linked again if it moved.
        bool moved = false;
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            auto slot = nodeMap.find(it.key());
            if (slot == nodeMap.end()) {
                nodeMap.insert(it.key(), it.value());
                moved = true;
                continue;
            }
            // For a file with A and B and held nodes B and C, B takes over its slot and C is
            // added. If B merely has a new attribute value, its links from the file remain right
            // and need no relinking.
            moved = moved || slot.value()->parentId != it.value()->parentId;
            // The held node's own child set may cover only part of its children, so it takes the
            // set just linked from the whole file.
            it.value()->childNodeGuids = std::move(slot.value()->childNodeGuids);
            slot.value() = it.value();
        }
        if (moved)
            linkChildren();
        // Comes after the load and linkChildren, which go by parent ids alone and may have linked
        // these nodes to a parent that exists by now.
        for (const QByteArray& id : std::as_const(unlinkedNodes)) {
            const auto node = nodeMap.value(id);
            if (const auto parent = node ? nodeMap.value(node->parentId) : nullptr)
                parent->removeChildNodeGuid(id);
        }
        unlinkedNodes.clear();
        rewriteFromLiveTree = nullptr;
        return true;
    }
    heldReserve = -1;
    // The file changed or went since the load: the live tree, which holds every change, is written anew.
    Ferrow::Trace::error("JSONStorageDocument::readBackNodesForChange # Could not read back the nodes of %s from %s; "
                         "the document is written anew from its live tree",
                         id.constData(), nodedataFilename().toUtf8().constData());
    nodeMap.clear();
    rootNodeId.clear();
    unlinkedNodes.clear();
    // Set before the callback runs, so a rewrite that begins at once can clear it. The callback is
    // moved out first and thus runs at most once per release.
    awaitingRewrite = true;
    if (const std::function<void()> rewrite = std::exchange(rewriteFromLiveTree, nullptr))
        rewrite();
    return false;
}

} // namespace Korrin
