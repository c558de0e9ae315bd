// Conversion between stored documents and the server's live documents.
#include "documents/json/JSONStorageDocument.h"

#include "documents/json/JSONAssetValueReader_p.h"
#include "documents/json/JSONChildOrder_p.h"
#include "documents/json/JSONMigrationList.h"
#include "documents/json/JSONMigrations.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageNode.h"

#include "brisko/ValueTypeId.h"
#include "documents/DocumentJSON.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocumentTypes.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

namespace Korrin {

namespace {

// One stored node as a live node with its attributes, without children; null when it cannot be built.
// A node made whose attributes fail goes to leftOut.
std::shared_ptr<ServerNode> createServerNode(const JSONStorageDocument& stored, ServerDocument* document,
                                             const JSONStorageNode& source, std::vector<std::shared_ptr<ServerNode>>& leftOut)
{
    // Fails only when the attributes do, that is for an unknown node type or attribute name; a
    // value that cannot be parsed does not fail the node. leftOut then owns the half-built node,
    // so it is not destroyed on this return.
    auto node = std::make_shared<ServerNode>(document);
    source.copyNodeDataToServerNode(*node);
    if (!stored.copyAttributesFromJsonNodeToServerNode(*node, source)) {
        leftOut.push_back(std::move(node));
        return nullptr;
    }
    return node;
}

// source points into the stored document's nodeMap without owning the node, so that map must not
// change while the walk runs.
struct PendingNode {
    std::shared_ptr<ServerNode> live;
    const JSONStorageNode* source;
};

// A child waiting to be added, with what its place among its siblings is sorted by.
struct SortedChild {
    uint64_t key;
    // A view of the live child's own name bytes, valid as long as the node in this struct lives
    // and its name is left alone.
    std::string_view name;
    // The child's position among those built: 0, 1, 2 and so on, with no number used for a child
    // that failed. It tells children with equal names apart by age.
    size_t made;
    PendingNode node;
};

// Adds the stored children below the node, depth first with a stack of its own, so a deep tree cannot
// exhaust the thread's stack; a node met a second time (a damaged file whose root has a parent below
// it) is not built again. A node's children are added in byte order of their names, the order the
// live node keeps them in, each one after the one before.
void addChildNodes(const JSONStorageDocument& stored, const std::shared_ptr<ServerNode>& node,
                   const JSONStorageNode& source, std::vector<std::shared_ptr<ServerNode>>& leftOut)
{
    // A plain pointer that keeps nothing alive: the document has to outlive the walk through an
    // owner elsewhere.
    ServerDocument* document = node->document().get();
    // Stored nodes are met by their place in memory (each is the only one under its id); ids no node
    // has are met by their text.
    boost::unordered_flat_set<const JSONStorageNode*> built{&source};
    // Room for every stored node up front, so the set need not grow during the walk.
    built.reserve(size_t(stored.nodeMap.size()));
    QSet<QByteArray> missing;
    std::vector<PendingNode> pending{{node, &source}};
    std::vector<SortedChild> children;
    while (!pending.empty()) {
        const PendingNode current = std::move(pending.back());
        pending.pop_back();
        children.clear();
        children.reserve(size_t(current.source->childNodeGuids.size()));
        for (const QByteArray& childId : current.source->childNodeGuids) {
            const auto childSource = stored.nodeMap.constFind(childId);
            const bool found = childSource != stored.nodeMap.constEnd() && *childSource;
            // Inserting into built is also the test for a second visit. If root R names C as its
            // parent and C lies below R, the walk goes from R to C, finds R again in C's child
            // set, fails to insert it and skips it, which ends the ring. An id without a node is
            // looked up in missing instead.
            if (found ? !built.insert(childSource->get()).second : missing.contains(childId)) {
                Ferrow::Trace::error("addChildNodes # Node %s is its own ancestor", childId.constData());
                continue;
            }
            if (!found) {
                missing.insert(childId);
                Ferrow::Trace::error("JSONStorageDocument::toServerNode # No node with id [%s]", childId.constData());
                continue;
            }
            // A child that fails is not queued, so nothing below it is visited and its whole
            // subtree stays out of the live tree.
            if (std::shared_ptr<ServerNode> child = createServerNode(stored, document, **childSource, leftOut)) {
                // Taken before child is moved into the list. The move hands over the pointer only;
                // the node and its name bytes stay where they are, so the view remains valid.
                const std::string_view name(child->name.constData(), size_t(child->name.size()));
                children.push_back({0, name, children.size(), {std::move(child), childSource->get()}});
            }
        }
        // Of children with equal names the one added last stays, as before the sort.
        sortChildrenByName(children);
        // Sibling order is settled here by the order of adding. The stack then expands the last
        // child first, which does not affect the order of its siblings.
        for (SortedChild& child : children) {
            current.live->addChildNode(child.node.live, false);
            pending.push_back(std::move(child.node));
        }
    }
}

} // namespace

// The parent link is not copied, as it arises when the node is added to its live parent;
// attributes are copied separately by copyAttributesFromJsonNodeToServerNode.
void JSONStorageNode::copyNodeDataToServerNode(ServerNode& node) const
{
    node.guid = guid;
    node.type = type;
    node.name = name;
}

bool JSONStorageNode::setAttribute(ServerAttribute& attribute)
{
    if (ServerAttributeSimple* simple = attribute.asSimpleAttribute())
        return setAttributeSimple(simple->name(), simple->serializedValue());
    // The element count goes along with the joined bytes because the element length follows from
    // both: 12 bytes with a count of 3 are elements of 4 bytes.
    if (ServerAttributeVectorContainer* vector = attribute.asVectorContainerAttribute())
        return setAttributeVector(vector->name(), vector->elements(), vector->count());
    Ferrow::Trace::error("JSONStorageNode::setAttribute # Could not process attibute \"%s\"", attribute.name().constData());
    return false;
}

std::shared_ptr<ServerNode> JSONStorageDocument::toServerNode(ServerDocument* document, bool recreateGuids) const
{
    // The nodes left out are dropped right here, on the calling thread. A caller off the
    // document's thread needs toServerTree, which hands them back.
    return toServerTree(document, recreateGuids).root;
}

JSONStorageDocument::ServerTree JSONStorageDocument::toServerTree(ServerDocument* document, bool recreateGuids) const
{
    ServerTree tree;
    if (rootNodeId.isEmpty()) {
        Ferrow::Trace::error("JSONStorageDocument::toServerNode # Empty root node id");
        return tree;
    }
    const std::shared_ptr<JSONStorageNode> source = nodeMap.value(rootNodeId);
    if (!source) {
        Ferrow::Trace::error("JSONStorageDocument::toServerNode # No node with id [%s]", rootNodeId.constData());
        return tree;
    }
    // When the root itself fails, the tree has no root, but leftOut still holds the node that was
    // made.
    tree.root = createServerNode(*this, document, *source, tree.leftOut);
    if (!tree.root)
        return tree;
    addChildNodes(*this, tree.root, *source, tree.leftOut);
    // Done once the tree is complete, so each node in it is reached; nodes in leftOut keep their
    // stored ids.
    if (recreateGuids)
        tree.root->recreateGuidRecursive();
    return tree;
}

// Two grades of failure: an unknown node type or attribute name returns false and costs the node
// with its subtree, while a value that does not fit its definition is logged and left out, and the
// node lives on without it.
bool JSONStorageDocument::copyAttributesFromJsonNodeToServerNode(ServerNode& node, const JSONStorageNode& stored) const
{
    const std::shared_ptr<ServerDocument> document = node.document();
    // The types set on the stored document come first, those of the live document serve as a
    // fallback; with neither, no definition is found and the node fails.
    const std::shared_ptr<ServerDocumentNodeTypes> types = nodeTypes ? nodeTypes : document ? document->nodeTypes() : nullptr;
    const ServerNodeTypeDefinition* definition = types ? types->findType(stored.type) : nullptr;
    if (!definition) {
        Ferrow::Trace::error("JSONStorageDocument::copyAttributesFromJsonNodeToServerNode # No type %s", stored.type.constData());
        return false;
    }
    node.reserveAttributes(stored.attributes.size());
    for (const auto& [attributeName, value] : stored.attributes) {
        const int index = definition->indexOfAttribute(attributeName);
        if (index < 0) {
            Ferrow::Trace::error("JSONStorageDocument::copyAttributesFromJsonNodeToServerNode # No attribute type %s",
                                 attributeName.constData());
            return false;
        }
        const ServerAttributeTypeDefinition& attributeType = definition->attributes.at(index);
        // A stored value of the other kind than its definition (the types changed since) is left out.
        JSONStorageAttributeVectorContainer* vector = value->asVector();
        JSONStorageAttributeSimple* simple = value->asSimple();
        if (attributeType.isVectorType() && vector) {
            // The constructor may throw on bytes or a count it cannot take. Caught here, this
            // costs one attribute instead of the whole load.
            try {
                node.addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(
                                           document.get(), attributeName, vector->values, vector->size, attributeType.typeId),
                                       false);
                continue;
            } catch (const std::exception&) {
            }
            Ferrow::Trace::warning("JSONStorageDocument::copyAttributesFromJsonNodeToServerNode # Failed to parse attribute "
                                   "%s, value: '%s', type: %d",
                                   attributeName.constData(), vector->values.toHex().constData(), int(attributeType.typeId));
            continue;
        }
        if (!attributeType.isVectorType() && simple) {
            auto live = ServerAttributeSimple::create(document.get(), attributeType.name, simple->value,
                                                      attributeType.typeId);
            // Simple values report a bad value through isValid rather than by throwing. An invalid
            // one falls through to the warning below, and the live object is dropped.
            if (live->isValid()) {
                node.addChildAttribute(live, false);
                continue;
            }
        }
        // Reached by an invalid simple value and by a value of the wrong kind, for example a
        // simple value under a vector definition. Whichever kind is present supplies the bytes,
        // logged as hex since they may be binary.
        const QByteArray bytes = simple ? simple->value : vector ? vector->values : QByteArray();
        Ferrow::Trace::warning("JSONStorageDocument::copyAttributesFromJsonNodeToServerNode # Failed to parse attribute %s, "
                               "value: '%s', type: %d",
                               attributeName.constData(), bytes.toHex().constData(), int(attributeType.typeId));
    }
    return true;
}

// Carries over the metadata only; the node tree is built separately by toServerTree.
void JSONStorageDocument::copyMetadataToServerDocument(ServerDocument& document) const
{
    document.setId(id);
    document.setName(name);
    document.setVersion(version);
    document.setDocumentType(type);
    document.setDocumentState(state);
    document.passwords() = passwords;
    document.setSize(size);
    document.setCreatedTimestamp(created);
    document.setModifiedTimestamp(modified);
}

std::shared_ptr<JSONStorageDocument> JSONStorageDocument::createJSONDocument(const ServerDocument& document,
                                                                             QSet<QByteArray>& assetIds)
{
    auto stored = std::make_shared<JSONStorageDocument>();
    stored->id = document.id();
    stored->name = document.name();
    stored->setDocumentState(document.documentState());
    stored->type = document.documentType();
    stored->version = document.version();
    stored->setPasswords(document.passwords());
    // The snapshot keeps the document's size and times, so an import or a copy does not lose them.
    stored->size = document.size();
    stored->created = document.createdTimestamp();
    stored->modified = document.modifiedTimestamp();
    // A live document without a root gives a stored one with an empty rootNodeId and no nodes, for
    // which nodesInRAM is false.
    if (const std::shared_ptr<ServerNode>& root = document.rootNode()) {
        stored->createJSONNodeRecursive(root, assetIds);
        stored->rootNodeId = root->guid;
    }
    // rootNodeId was assigned directly, not through setRootNodeId, so both flags are raised here.
    stored->nodesChanged = true;
    stored->nodeAssetsStale = true;
    return stored;
}

// Walks the subtree with a stack of its own despite the name, so depth costs heap and not thread
// stack. The node passed in must not be null; it is popped first and is the one returned.
std::shared_ptr<JSONStorageNode> JSONStorageDocument::createJSONNodeRecursive(const std::shared_ptr<ServerNode>& node,
                                                                              QSet<QByteArray>& assetIds)
{
    JSONAssetValueReader assetReader;
    std::shared_ptr<JSONStorageNode> top;
    std::vector<std::shared_ptr<ServerNode>> pending{node};
    while (!pending.empty()) {
        const std::shared_ptr<ServerNode> live = std::move(pending.back());
        pending.pop_back();
        auto stored = std::make_shared<JSONStorageNode>();
        stored->guid = live->guid;
        stored->type = live->type;
        stored->name = live->name;
        if (const std::shared_ptr<ServerNode> parent = live->parent())
            stored->parentId = parent->guid;
        // Inserted directly and not through addNode, so only parentId is filled and the child sets
        // stay empty. toServerTree follows the child sets, so linkChildren has to run before such
        // a document is turned into a live tree.
        nodeMap.insert(stored->guid, stored);
        if (!top)
            top = stored;
        for (const auto& [attributeName, attribute] : live->attributes()) {
            // Values the server keeps only in RAM (clear-text initial passwords among them) and
            // simple attributes that never got a value are not part of a stored document.
            if (!attribute->isPersistent())
                continue;
            // Null for a vector attribute, which is therefore stored whenever it is persistent,
            // even with no elements.
            ServerAttributeSimple* simple = attribute->asSimpleAttribute();
            if (simple && !simple->hasValue())
                continue;
            stored->setAttribute(*attribute);
            // Asset ids are gathered during this walk, so the caller needs no second pass; an
            // unreadable value or an empty id adds nothing.
            if (simple && attribute->typeId() == Brisko::ValueTypeId::Asset)
                if (const auto assetId = assetReader.read(simple->serializedValue()); assetId && !assetId->isEmpty())
                    assetIds.insert(*assetId);
        }
        // Pushed in reverse so they pop in order: children a, b, c go on as c, b, a, and a with
        // everything below it is stored before b.
        for (auto child = live->children().rbegin(); child != live->children().rend(); ++child)
            pending.push_back(child->second);
    }
    return top;
}

std::shared_ptr<JSONStorageDocument> JSONStorageDocument::createJSONDocument(const DocumentJSON& snapshot,
                                                                             const ServerDocumentTypes& types,
                                                                             QByteArray& previewHash)
{
    QJsonObject info = compressedJSONToObject(snapshot.info);
    QJsonObject nodes = compressedJSONToObject(snapshot.nodes);
    // An empty object stands for a text that could not be read, so a text that really holds an
    // empty object is refused as well.
    if (info.isEmpty() || nodes.isEmpty())
        return nullptr;
    // Read before the migration, because the type selects the list of migrations to run. Without a
    // list for it, both texts go on unmigrated to the version check in loadMetadataFromJSON.
    const QByteArray documentType = info.value(QStringLiteral("type")).toString().toUtf8();
    if (const std::shared_ptr<JSONMigrationList> migrations = JSONMigrations::instance().documentMigrations(documentType)) {
        bool changed = false;
        if (!migrations->migrate(info, nodes, changed)) {
            Ferrow::Trace::error("JSONStorageDocument::createJSONDocument # Migration failed");
            return nullptr;
        }
    }
    auto stored = std::make_shared<JSONStorageDocument>();
    if (!stored->loadMetadataFromJSON(info, true))
        return nullptr;
    // The order matters: the type comes from the metadata just loaded, after any migration, and
    // the node types must be in place before the nodes are made from them.
    stored->setNodeTypes(types.documentType(stored->type));
    if (!stored->loadNodedataFromJSON(nodes))
        return nullptr;
    // Written on success only; on every null return the caller's value stays as it was. As hex,
    // "0aff" becomes the two bytes 0x0A and 0xFF.
    previewHash = QByteArray::fromHex(info.value(QStringLiteral("preview")).toString().toLatin1());
    return stored;
}

} // namespace Korrin
