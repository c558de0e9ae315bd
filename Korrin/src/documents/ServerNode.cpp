/*
 * Links nodes into a tree and keeps the links, the transient flag and the document's view of them
 * in step. A parent owns its children through a map keyed by name, while a child points back
 * weakly; removal from the map leaves that back link standing, so walks upwards trust it only if
 * the parent still holds the child. Adding with notify hands the change to the document's
 * applyChange, and adding without it links directly and then tells the node's operators unless the
 * document is muted. Whether a change is meant for storage follows from the transient flag, the
 * document's state and the node's place under a root.
 */
#include "documents/ServerNode.h"

#include "core/DocumentState.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNodeOperator.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "documents/ServerNodeTypeNames.h"
#include "ServerObjectIds_p.h"
#include "core/Uuid.h"
#include "documents/DocumentStorage.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/TypeRegistry.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ostrel/Node.h"

#include <atomic>
#include <cstdio>
#include <iterator>

namespace Korrin {

namespace {

// Atomic because nodes are also made and dropped on the threads of the stores that load trees. The
// local static is initialised at first use, so the counter is ready however early the first node
// is made.
std::atomic<int64_t>& liveNodes()
{
    static std::atomic<int64_t> count{0};
    return count;
}

std::weak_ptr<ServerDocument> weakDocument(ServerDocument* document)
{
    // weak_from_this() gives an empty link while no shared pointer owns the document yet, so a
    // node made that early counts as having no document until addChildNode() gives it one.
    return document ? document->weak_from_this() : std::weak_ptr<ServerDocument>();
}

// The node's type in the text the process keeps once, and its name in its GUID's text when the two are equal
// (most elements are named by their GUID): three texts per node become one.
// A node that already shares them (one moved between parents) is left as it is.
void shareTexts(ServerNodeCore& node)
{
    if (QByteArray kept = ServerNodeTypeNames::instance().shared(node.type); !kept.isSharedWith(node.type))
        node.type = std::move(kept);
    // The cheap test for a common buffer comes before the comparison of bytes. Sharing is harmless
    // to later changes: when recreateGuidRecursive() assigns a new GUID, the name keeps the old
    // text.
    if (!node.name.isSharedWith(node.guid) && node.name == node.guid)
        node.name = node.guid;
}

QByteArray indent(int depth)
{
    return QByteArray(". ").repeated(depth);
}

} // namespace

// A canvas holds one per element: with the 16-byte control block of make_shared a node fits the allocator's
// 160-byte class.
static_assert(sizeof(ServerNode) <= 144, "a node grew out of its allocation class");

// The node starts without a parent and not transient. A shared pointer must own it before it is
// given children or operators, as those calls use shared_from_this() or weak_from_this().
ServerNode::ServerNode(ServerDocument* document) : m_id(nextServerObjectId()), m_document(weakDocument(document))
{
    ++liveNodes();
}

ServerNode::~ServerNode()
{
    --liveNodes();
}

// Call this only to write. Reads go through children() and operators(), which fall back to shared
// empty containers, so looking at a leaf allocates nothing.
ServerNode::Rare& ServerNode::rare()
{
    if (!m_rare)
        m_rare = std::make_unique<Rare>();
    return *m_rare;
}

const ServerNode::ChildMap& ServerNode::noChildren()
{
    static const ChildMap none;
    return none;
}

const std::vector<std::shared_ptr<ServerNodeOperator>>& ServerNode::noOperators()
{
    static const std::vector<std::shared_ptr<ServerNodeOperator>> none;
    return none;
}

int64_t ServerNode::totalNodeCount()
{
    return liveNodes().load();
}

// Children are keyed by name and not by GUID, so the maps stay valid while the GUIDs change, and a
// node named by its old GUID keeps that name.
void ServerNode::recreateGuidRecursive()
{
    FERROW_ASSERT_MAIN_THREAD();
    const QByteArray oldGuid = guid;
    guid = generateUuid();
    // The node already carries its new GUID at this point, so the old one has to be passed along
    // for the document to know which entry is meant.
    if (const std::shared_ptr<ServerDocument> doc = document())
        doc->nodeGuidRecreated(shared_from_this(), oldGuid);
    for (const auto& [childName, child] : children())
        child->recreateGuidRecursive();
}

bool ServerNode::isRootNode() const
{
    const std::shared_ptr<ServerDocument> doc = document();
    return doc && doc->rootNode().get() == this;
}

bool ServerNode::isDocumentTransientRootNode() const
{
    const std::shared_ptr<ServerDocument> doc = document();
    return doc && doc->transientRootNode().get() == this;
}

// The result is a bare pointer and the walk holds no reference between steps, so the tree must
// stay unchanged while it is in use.
const ServerNode* ServerNode::topmostAncestor() const
{
    // A node taken out of its parent keeps the link; only a parent that still holds it counts.
    const ServerNode* node = this;
    while (true) {
        const std::shared_ptr<ServerNode> up = node->m_parent.lock();
        if (!up)
            return node;
        // The name alone is not enough, because addChildNode() can put another node into the same
        // slot. If a second "x" replaces the first, the first still links to the parent but finds
        // the second there, and so counts as its own topmost node.
        const auto found = up->children().find(node->name);
        if (found == up->children().end() || found->second.get() != node)
            return node;
        node = up.get();
    }
}

bool ServerNode::hasAncestor(const ServerNode* ancestor) const
{
    const ServerNode* node = this;
    while (true) {
        const std::shared_ptr<ServerNode> up = node->m_parent.lock();
        if (!up)
            return false;
        // The link is checked before the comparison with ancestor, so a former parent that no
        // longer holds the node does not count. A null ancestor gives false once the walk runs out
        // of parents.
        const auto found = up->children().find(node->name);
        if (found == up->children().end() || found->second.get() != node)
            return false;
        if (up.get() == ancestor)
            return true;
        node = up.get();
    }
}

bool ServerNode::isAttached() const
{
    const std::shared_ptr<ServerDocument> doc = document();
    if (!doc)
        return false;
    const ServerNode* top = topmostAncestor();
    // The flag of the topmost node picks the root to compare with. A detached subtree ends at a
    // node that is neither root, and so does not count as attached.
    if (top->m_transient)
        return top == doc->transientRootNode().get();
    return top == doc->rootNode().get();
}

void ServerNode::setIsTransientNode(bool transient)
{
    // Also ends the descent: nothing below a node that already has the flag is visited. This
    // relies on a subtree having one flag throughout, which addChildNode() keeps up by giving each
    // child the flag of its new parent.
    if (m_transient == transient)
        return;
    m_transient = transient;
    for (const auto& [childName, child] : children())
        child->setIsTransientNode(transient);
}

bool ServerNode::recordPersistentChanges() const
{
    if (m_transient)
        return false;
    const std::shared_ptr<ServerDocument> doc = document();
    return doc && doc->documentState() == ActiveAutosave;
}

std::shared_ptr<DocumentStorage> ServerNode::persistentStorage() const
{
    // The flag and the document's state are tested first, since isAttached() has to climb to the
    // top of the tree.
    if (!recordPersistentChanges() || !isAttached())
        return nullptr;
    return document()->documentStorage();
}

std::shared_ptr<ServerNode> ServerNode::childNode(const QByteArray& childName) const
{
    if (!m_rare)
        return nullptr;
    const auto found = m_rare->children.find(childName);
    return found == m_rare->children.end() ? nullptr : found->second;
}

std::shared_ptr<ServerAttribute> ServerNode::childAttribute(const QByteArray& attributeName) const
{
    const std::shared_ptr<ServerAttribute>* found = m_attributes.find(attributeName);
    return found ? *found : nullptr;
}

void ServerNode::addChildAttribute(const std::shared_ptr<ServerAttribute>& attribute, bool notify)
{
    const std::shared_ptr<ServerDocument> doc = document();
    // On this path the node links nothing itself and leaves the change to applyChange. Without a
    // document there is no change path, so even a call with notify links directly.
    if (notify && doc) {
        doc->applyChange(ServerDocumentChange::attributeAdded(shared_from_this(), attribute),
                         {doc->actingConnection(), ServerDataLock::kServerClientId});
        return;
    }
    attribute->setDocument(doc.get());
    attribute->setParentNode(this);
    // A live introduction adds a node's attributes one at a time; the list keeps room for no more than it holds.
    m_attributes.put(attribute);
    // Unlike addChildNode(), this tells the operators only when the node is attached, so
    // attributes added while a subtree is still being built are not reported. The check for
    // operators comes first to spare most nodes the climb in isAttached().
    if (operators().empty() || (doc && doc->isMuted()) || !isAttached())
        return;
    for (const std::shared_ptr<ServerNodeOperator>& op : operators())
        op->childAttributeAdded(attribute);
}

void ServerNode::removeChildAttribute(const QByteArray& attributeName, bool notify)
{
    FERROW_ASSERT_MAIN_THREAD();
    (void)notify;
    // An unknown name ends here, so the document hears only of attributes that were really taken
    // out.
    if (!m_attributes.take(attributeName))
        return;
    if (const std::shared_ptr<ServerDocument> doc = document(); doc && isAttached())
        doc->attributeRemoved(*this, attributeName);
}

// Pass a shared pointer of the caller's own, not a reference into the old parent's map: taking the
// child from that parent erases the slot, and child is still used afterwards.
void ServerNode::addChildNode(const std::shared_ptr<ServerNode>& child, bool notify)
{
    if (notify) {
        if (const std::shared_ptr<ServerDocument> doc = document()) {
            doc->applyChange(ServerDocumentChange::nodeAdded(shared_from_this(), child),
                             {doc->actingConnection(), ServerDataLock::kServerClientId});
            return;
        }
    }
    std::shared_ptr<ServerNode> oldParent = child->m_parent.lock();
    // Comparing the held pointer as well as the parent lets a child with a stale link to this node
    // be added again.
    if (oldParent.get() == this && childNode(child->name) == child)
        return;
    // Only a parent that still holds the child gives it up; a stale link names nobody's child.
    if (oldParent && oldParent->childNode(child->name) == child)
        oldParent->removeChildNode(child->name);
    // Done before the name becomes the map's key, so that the key shares the same text too.
    shareTexts(*child);
    ChildMap& children = rare().children;
    // Children added in byte order of their names (a loaded tree) go to the end without a search.
    auto slot = children.end();
    // With the keys "a" and "c", adding "d" keeps the end as its slot because "c" sorts before it,
    // while adding "b" searches and finds "c", the place to insert in front of. The test for an
    // empty map must come first, as there is then no last element to look at.
    if (!children.empty() && !(std::prev(slot)->first < child->name))
        slot = children.lower_bound(child->name);
    if (slot != children.end() && slot->first == child->name) {
        if (slot->second != child)
            Ferrow::Trace::error("ServerNode::addChildNode # Overwriting child node \"%s\"", child->name.constData());
    } else {
        slot = children.emplace_hint(slot, child->name, nullptr);
    }
    const std::shared_ptr<ServerDocument> doc = document();
    // A child that stays within the document keeps its write ids. When this node has no document,
    // belongsTo() is false and the child's link is cleared too.
    if (!child->belongsTo(doc)) {
        // The slots were those of the other document's subscribers.
        child->m_document = weakDocument(doc.get());
        child->m_subscriberWriteIds.clear();
    }
    child->setIsTransientNode(m_transient);
    // Both directions are linked before the operators run, so an operator that asks the child for
    // its parent gets this node.
    slot->second = child;
    child->m_parent = weak_from_this();
    if (doc && doc->isMuted())
        return;
    for (const std::shared_ptr<ServerNodeOperator>& op : operators())
        op->childNodeAdded(child);
}

void ServerNode::setSubscriberWriteId(uint32_t slot, uint32_t writeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_subscriberWriteIds.set(slot, writeId);
}

void ServerNode::removeChildNode(const QByteArray& childName)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_rare)
        return;
    ChildMap& children = m_rare->children;
    const auto found = children.find(childName);
    if (found == children.end())
        return;
    // Moved out of the slot so that the child survives the erase and can be handed to the
    // operators. childName may be the child's own name or the map's key, so it is not read after
    // the erase. The child's parent link stays as it was; changeParentNode() is what resets it.
    const std::shared_ptr<ServerNode> child = std::move(found->second);
    children.erase(found);
    if (operators().empty())
        return;
    if (const std::shared_ptr<ServerDocument> doc = document(); doc && doc->isMuted())
        return;
    for (const std::shared_ptr<ServerNodeOperator>& op : operators())
        op->childNodeRemoved(child);
}

void ServerNode::changeParentNode(const std::shared_ptr<ServerNode>& newParent)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> oldParent = parent();
    // Nothing to do when the node is already held there, or has no parent and is to get none. If
    // the link is stale, the move goes on and puts the node back into the map.
    if (oldParent == newParent && (!oldParent || oldParent->childNode(name).get() == this))
        return;
    // Keeps the node alive once the old parent has given up what may be the last other reference.
    const std::shared_ptr<ServerNode> self = shared_from_this();
    // A node taken out of the tree is no longer attached afterwards; its store is the one it had.
    const std::shared_ptr<DocumentStorage> storageBefore = newParent ? nullptr : persistentStorage();
    const std::shared_ptr<ServerDocument> doc = document();
    // Must run before the links change, while the node can still be seen in its old place.
    if (doc)
        doc->parentChange(self, newParent);
    // addChildNode() would take the node from its old parent as well, but it is not called when
    // the node is moved out of the tree.
    if (oldParent && oldParent->childNode(name) == self)
        oldParent->removeChildNode(name);
    if (newParent)
        newParent->addChildNode(self, false);
    else
        m_parent.reset();
    // Subscribers are told of the move before it, where the node's place decides what they may see; one that
    // could not see it there can only be given the node once it is in its new place.
    if (doc && newParent && isAttached())
        doc->nodeMovedIn(self);
    // Runs for moves within, into and out of the tree; the old parent is passed because the node
    // no longer links to it, and is null if there was none.
    if (doc)
        doc->nodeMoved(*this, oldParent.get());
    // Muting holds back only the write to storage here; the document has already been told of the
    // move.
    if (doc && doc->isMuted())
        return;
    // For a move to a new parent the storage is looked up only now, because the new place decides
    // the transient flag and whether the node is attached.
    if (const std::shared_ptr<DocumentStorage> storage = newParent ? persistentStorage() : storageBefore)
        storage->updateParent(self);
}

// Does not count the node itself. With two children, one of which has a child of its own, the sum
// is (1 + 1) + (1 + 0) = 3.
int64_t ServerNode::childNodeCountRecursive() const
{
    int64_t count = 0;
    for (const auto& [childName, child] : children())
        count += 1 + child->childNodeCountRecursive();
    return count;
}

// Unlike the count of nodes, this includes what the node itself holds.
int64_t ServerNode::attributeCountRecursive() const
{
    int64_t count = int64_t(m_attributes.size());
    for (const auto& [childName, child] : children())
        count += child->attributeCountRecursive();
    return count;
}

// The returned pointer is not owned by the caller; it belongs to the type model that the document
// holds.
const ServerAttributeTypeDefinition* ServerNode::attributeTypeDefinition(const QByteArray& attributeName,
                                                                         uint32_t typeId) const
{
    const std::shared_ptr<ServerDocument> doc = document();
    const std::shared_ptr<ServerDocumentNodeTypes> types = doc ? doc->nodeTypes() : nullptr;
    if (!types) {
        Ferrow::Trace::error("ServerNode::attributeTypeDefinition # Document lacks type model");
        return nullptr;
    }
    QByteArray typeName = type;
    // The type model is searched with underscores, so a type "a-b" is looked up as "a_b". The
    // replacement works on a copy and leaves the node's own type alone.
    typeName.replace('-', '_');
    const ServerNodeTypeDefinition* nodeType = types->findType(typeName);
    if (!nodeType) {
        Ferrow::Trace::error("ServerNode::attributeTypeDefinition # Document lacks node type \"%s\"",
                             typeName.constData());
        return nullptr;
    }
    return nodeType->attributeTypeDefinition(attributeName, typeId);
}

bool ServerNode::contradictsDeclaredType(const QByteArray& attributeName, uint32_t typeId) const
{
    const std::shared_ptr<ServerDocument> doc = document();
    const std::shared_ptr<ServerDocumentNodeTypes> types = doc ? doc->nodeTypes() : nullptr;
    QByteArray typeName = type;
    typeName.replace('-', '_');
    const ServerNodeTypeDefinition* nodeType = types ? types->findType(typeName) : nullptr;
    // A missing document, type model, node type or attribute all end in -1 and so in false: what
    // is not declared cannot be contradicted. The test of the index also keeps the next line from
    // using a null nodeType.
    const int index = nodeType ? nodeType->indexOfAttribute(attributeName) : -1;
    return index >= 0 && !nodeType->attributes[index].isComparableType(typeId);
}

std::shared_ptr<ServerAttributeSimple> ServerNode::setAttributeFromPlatform(const QByteArray& attributeName,
                                                                            const Ostrel::Attribute& source)
{
    if (const std::shared_ptr<ServerAttribute> existing = childAttribute(attributeName)) {
        ServerAttributeSimple* simple = existing->asSimpleAttribute();
        if (!simple)
            throw std::runtime_error("'" + attributeName.toStdString() + "' is not a simple attribute");
        simple->setValueFromAttr(source, ServerDataLock::kServerClientId);
        // The cast is sound because asSimpleAttribute() has just returned non-null, and the result
        // shares ownership with the attribute already in the list.
        return std::static_pointer_cast<ServerAttributeSimple>(existing);
    }
    const std::shared_ptr<ServerAttributeSimple> created =
        ServerAttributeSimple::createAttr(document().get(), attributeName, source);
    // Goes through the document's change path when there is a document; on a node without one the
    // attribute is linked directly.
    addChildAttribute(created, true);
    return created;
}

void ServerNode::addOperator(const std::shared_ptr<ServerNodeOperator>& op)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Listed before addedToNode() runs, so the operator already finds itself through
    // hasOperator(). The same operator can be added twice and would then be told twice. Growing
    // the list invalidates loops over operators(), so do not add one to this node from its own
    // callbacks.
    rare().operators.push_back(op);
    op->addedToNode(shared_from_this());
}

bool ServerNode::hasOperator(const std::shared_ptr<ServerNodeOperator>& op) const
{
    for (const std::shared_ptr<ServerNodeOperator>& own : operators()) {
        if (own == op)
            return true;
    }
    return false;
}

void ServerNode::debugDump(int depth) const
{
    std::printf("%sNode: %s (%s)\n", indent(depth).constData(), name.constData(), type.constData());
    for (const auto& [attrName, attribute] : m_attributes)
        std::printf("%sAttribute: %s\n", indent(depth + 1).constData(), attrName.constData());
    for (const auto& [childName, child] : children())
        child->debugDump(depth + 1);
}

std::unique_ptr<Ostrel::Node> ServerNode::toOstrelNode() const
{
    static const Brisko::TypeRegistry registry;
    auto node = std::make_unique<Ostrel::Node>(nullptr, name);
    // Child nodes go in through the same call as attributes, ahead of them, and release() hands
    // each one over to the platform node.
    for (const auto& [childName, child] : children())
        node->addAttribute(child->toOstrelNode().release());
    for (const auto& [attrName, attribute] : m_attributes) {
        ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        if (!simple)
            continue;
        // Attributes that are not simple, or whose type id yields no platform attribute or no
        // reader, are left out of the result.
        std::unique_ptr<Ostrel::Attribute> platform = registry.createAttribute(simple->typeId());
        const Brisko::TypeRegistry::Reader read =
            platform ? registry.createDeserializer(simple->typeId(), platform.get()) : Brisko::TypeRegistry::Reader();
        if (!read)
            continue;
        platform->setName(attrName);
        // An attribute without a value is still added, with its name and whatever its type starts
        // with.
        if (simple->hasValue()) {
            const Brisko::BundleCore bundle(simple->serializedValue());
            Brisko::BundleReaderCore reader(bundle);
            read(reader);
        }
        // Ownership is given up only after decoding, so an exception from the reader still frees
        // the attribute.
        node->addAttribute(platform.release());
    }
    return node;
}

} // namespace Korrin
