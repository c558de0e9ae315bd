/*
 * Makes live nodes one at a time and links them into a tree in a single later step. addNode builds
 * a node with its attributes and keeps its parent id at the same index of a second list; finish,
 * called after the last node, turns those ids into indices, checks the shape of the tree and adds
 * children from the root down. A node refused for an attribute is already in m_nodes, and a null
 * from finish can come after some children were linked, so the caller takes the nodes back in
 * either case.
 */
#include "documents/json/JSONServerTreeBuilder_p.h"

#include "documents/json/JSONChildOrder_p.h"

#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

namespace Korrin {

namespace {

std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// A child waiting to be added to its parent, by its place in file order.
struct SortedChild {
    uint64_t key;
    // Points into the node's own name, which must stay unchanged while the children are sorted and
    // compared.
    std::string_view name;
    size_t made;
};

// Stands for "no parent" in parentOf, so a real index must stay below it; finish refuses a file
// with that many nodes.
constexpr uint32_t kNoNode = UINT32_MAX;

} // namespace

JSONServerTreeBuilder::JSONServerTreeBuilder(ServerDocument* document, std::shared_ptr<ServerDocumentNodeTypes> types,
                                             const QHash<QByteArray, QSet<QByteArray>>& assetAttributes)
    : m_document(document), m_types(std::move(types)), m_assetAttributes(assetAttributes)
{
}

bool JSONServerTreeBuilder::addNode(JSONStorageNode::ObjectFields& object)
{
    const ServerNodeTypeDefinition* definition = m_types ? m_types->findType(object.type) : nullptr;
    if (!definition || object.id.isEmpty() || object.type.isEmpty())
        return false;
    auto node = std::make_shared<ServerNode>(m_document);
    node->guid = std::move(object.id);
    // Equal texts share one buffer: the type that of its definition, a name equal to the id the id's.
    node->type = definition->name == object.type ? definition->name : std::move(object.type);
    // The id has moved into guid by now, so the name is compared with guid. A node without a name
    // gets a fresh uuid.
    node->name = object.name.isEmpty() ? generateUuid() : object.name == node->guid ? node->guid : std::move(object.name);
    // Both lists grow together and before the attributes are read: finish pairs them by index, and
    // takeNodes also hands out a node whose attributes were refused.
    m_nodes.push_back(node);
    m_parentIds.push_back(std::move(object.parentId));
    return addAttributes(*node, *definition, object.attributes);
}

bool JSONServerTreeBuilder::addAttributes(ServerNode& node, const ServerNodeTypeDefinition& definition,
                                          std::vector<JSONStorageAttribute::ObjectFields>& attributes)
{
    const auto assetNames = m_assetAttributes.constFind(node.type);
    node.reserveAttributes(attributes.size());
    // The definition's places already taken: a name stored twice finds the same (first) place.
    uint64_t taken = 0;
    for (JSONStorageAttribute::ObjectFields& attribute : attributes) {
        const int index = definition.indexOfAttribute(attribute.name);
        // One bit per definition index: index 3 gives 8. From index 64 on the place is 0, and a
        // repeat is found by looking the name up in the node instead.
        const uint64_t place = index >= 0 && index < 64 ? uint64_t(1) << index : 0;
        // An unknown attribute, or one stored twice, is for the stored nodes to skip or replace.
        if (index < 0 || (taken & place) != 0 || (place == 0 && node.childAttribute(attribute.name)))
            return false;
        taken |= place;
        const ServerAttributeTypeDefinition& type = definition.attributes.at(index);
        if (type.isVectorType()) {
            // Checked before the cast, which is undefined for a double outside the range; a
            // negative or too large size counts as 0, as in the stored vector attribute.
            const uint32_t count =
                attribute.size >= 0.0 && attribute.size <= double(UINT32_MAX) ? uint32_t(attribute.size) : 0;
            try {
                node.addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(m_document, type.name,
                                                                                        attribute.values, count, type.typeId),
                                       false);
            } catch (const std::exception&) {
                return false;
            }
            continue;
        }
        auto live = ServerAttributeSimple::create(m_document, type.name, attribute.value, type.typeId);
        if (!live->isValid(attribute.value))
            return false;
        node.addChildAttribute(live, false);
        // Only non-empty values of the attributes listed for this node type are read for an asset
        // id.
        if (assetNames != m_assetAttributes.constEnd() && !attribute.value.isEmpty() && assetNames->contains(type.name))
            if (const auto assetId = m_assetReader.read(attribute.value))
                m_assetIds.insert(*assetId);
    }
    return true;
}

std::shared_ptr<ServerNode> JSONServerTreeBuilder::finish(const QByteArray& storedRootId)
{
    // Node ids were cut at their first zero byte when read but the root id was not, so it is cut
    // here to match them.
    QByteArray rootId = storedRootId;
    if (const int zero = rootId.indexOf('\0'); zero >= 0)
        rootId.truncate(zero);
    if (rootId.isEmpty() || m_nodes.empty() || m_nodes.size() >= size_t(kNoNode))
        return nullptr;

    const uint32_t count = uint32_t(m_nodes.size());
    // The keys are views into the nodes' guids, so neither the guids nor m_nodes may change while
    // this map is in use.
    boost::unordered_flat_map<std::string_view, uint32_t> indexOf;
    indexOf.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!indexOf.emplace(view(m_nodes[i]->guid), i).second)
            return nullptr;
    const auto root = indexOf.find(view(rootId));
    if (root == indexOf.end() || !m_parentIds[root->second].isEmpty())
        return nullptr;

    // Each node's parent; the notes of a canvas mostly share one parent id buffer as read.
    std::vector<uint32_t> parentOf(count, kNoNode);
    // Counts are held one place up, so that the running sum below turns them into start positions:
    // children 2, 0, 1 are stored as 0, 2, 0, 1 and become 0, 2, 2, 3.
    std::vector<uint32_t> childCount(size_t(count) + 1, 0);
    const char* lastParentData = nullptr;
    int lastParentSize = -1;
    uint32_t lastParent = kNoNode;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == root->second)
            continue;
        const QByteArray& parentId = m_parentIds[i];
        // The same buffer and size mean the same id, which saves the lookup. The size of -1 at the
        // start matches no id, so the first one is looked up.
        if (parentId.constData() != lastParentData || parentId.size() != lastParentSize) {
            const auto parent = parentId.isEmpty() ? indexOf.end() : indexOf.find(view(parentId));
            if (parent == indexOf.end())
                return nullptr;
            lastParentData = parentId.constData();
            lastParentSize = parentId.size();
            lastParent = parent->second;
        }
        parentOf[i] = lastParent;
        ++childCount[lastParent + 1];
    }
    // The children of node p are childIndex[childStart[p] .. childStart[p + 1]), in file order.
    std::vector<uint32_t>& childStart = childCount;
    for (uint32_t i = 0; i < count; ++i)
        childStart[i + 1] += childStart[i];
    std::vector<uint32_t> childIndex(count);
    {
        // A write position for each parent, copied so that childStart itself stays intact for the
        // walk below.
        std::vector<uint32_t> next(childStart.begin(), childStart.end() - 1);
        for (uint32_t i = 0; i < count; ++i)
            if (parentOf[i] != kNoNode)
                childIndex[next[parentOf[i]]++] = i;
    }

    // Depth first from the root; a node in a loop of parents is never met, and the file is refused.
    uint32_t reached = 1;
    std::vector<uint32_t> pending{root->second};
    std::vector<SortedChild> children;
    while (!pending.empty()) {
        const uint32_t current = pending.back();
        pending.pop_back();
        const uint32_t first = childStart[current];
        const uint32_t last = childStart[current + 1];
        if (first == last)
            continue;
        children.clear();
        for (uint32_t c = first; c < last; ++c)
            children.push_back({0, view(m_nodes[childIndex[c]]->name), childIndex[c]});
        // Equal names must end up side by side, since the check after this compares neighbours
        // only.
        sortChildrenByName(children);
        for (size_t c = 1; c < children.size(); ++c)
            if (children[c].name == children[c - 1].name)
                return nullptr;
        ServerNode& parent = *m_nodes[current];
        for (const SortedChild& child : children) {
            parent.addChildNode(m_nodes[child.made], false);
            pending.push_back(uint32_t(child.made));
        }
        reached += last - first;
    }
    // Two nodes naming each other as parent beside a lone root give a count of 3 but only 1
    // reached.
    if (reached != count)
        return nullptr;
    return m_nodes[root->second];
}

} // namespace Korrin
