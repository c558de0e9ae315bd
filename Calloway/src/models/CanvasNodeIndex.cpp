#include "Calloway/models/CanvasNodeIndex.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

#include <algorithm>
#include <utility>

namespace Calloway {

namespace {

// The id a node's name gives: its text up to the first zero byte, in the UTF-8 a request's id is compared in.
// Most names are plain ASCII and share their bytes with the node.
QByteArray idKey(const QByteArray& name)
{
    const int zero = name.indexOf('\0');
    const QByteArray text = zero < 0 ? name : name.left(zero);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text : QString::fromUtf8(text).toUtf8();
}

// A node below the root with its id, for the index's making; the id's first eight bytes as a number that
// orders as they do, so that most comparisons of the sort read no name.
struct Named {
    uint64_t head;
    QByteArray id;
    const std::shared_ptr<Korrin::ServerNode>* node;
};

uint64_t headOf(const QByteArray& id)
{
    uint64_t head = 0;
    for (int i = 0; i < 8; ++i)
        head = head << 8 | (i < id.size() ? uint8_t(id[i]) : 0u);
    return head;
}

void collectIds(const Korrin::ServerNode& node, std::vector<Named>& named)
{
    for (const auto& [name, child] : node.children()) {
        QByteArray id = idKey(name);
        const uint64_t head = headOf(id);
        named.push_back({head, std::move(id), &child});
        collectIds(*child, named);
    }
}

void collectByName(const Korrin::ServerNode& node, const QString& id, std::vector<const Korrin::ServerNode*>& found)
{
    for (const auto& [name, child] : node.children()) {
        const int zero = name.indexOf('\0');
        if (QString::fromUtf8(zero < 0 ? name : name.left(zero)) == id)
            found.push_back(child.get());
        collectByName(*child, id, found);
    }
}

} // namespace

std::vector<const Korrin::ServerNode*> CanvasNodeIndex::walkNamed(const Korrin::ServerNode& root,
                                                                  const QString& elementId)
{
    std::vector<const Korrin::ServerNode*> found;
    collectByName(root, elementId, found);
    return found;
}

CanvasNodeIndex::CanvasNodeIndex(std::shared_ptr<Korrin::ServerDocument> document)
    : m_document(std::move(document))
{
}

CanvasNodeIndex::~CanvasNodeIndex() = default;

void CanvasNodeIndex::rebuild(const std::shared_ptr<Korrin::ServerNode>& root)
{
    // The list keeps its room: made again after a creation, it takes no new memory.
    m_nodes.clear();
    m_root = root;
    m_shapeCount = m_document->treeShapeChangeCount();
    m_built = true;
    // The nodes in the tree's order, which a stable sort by id keeps among the nodes of one id.
    std::vector<Named> named;
    named.reserve(m_nodes.capacity());
    collectIds(*root, named);
    std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        return a.head != b.head ? a.head < b.head : a.id < b.id;
    });
    m_nodes.reserve(named.size());
    for (const Named& entry : named)
        m_nodes.emplace_back(*entry.node);
}

std::optional<std::vector<const Korrin::ServerNode*>> CanvasNodeIndex::find(const QByteArray& key) const
{
    bool freed = false;
    const auto before = [&freed, &key](const Entry& entry) {
        const std::shared_ptr<Korrin::ServerNode> node = entry.lock();
        freed = freed || !node;
        return node && idKey(node->name) < key;
    };
    auto at = std::partition_point(m_nodes.begin(), m_nodes.end(), before);
    std::vector<const Korrin::ServerNode*> found;
    for (; !freed && at != m_nodes.end(); ++at) {
        const std::shared_ptr<Korrin::ServerNode> node = at->lock();
        freed = !node;
        if (freed || idKey(node->name) != key)
            break;
        // The node has an owner besides this reference, so the pointer stays valid through the lookup.
        found.push_back(node.get());
    }
    if (freed)
        return std::nullopt;
    return found;
}

bool CanvasNodeIndex::holds(const QByteArray& key, const std::vector<const Korrin::ServerNode*>& found) const
{
    const std::shared_ptr<Korrin::ServerNode> root = m_root.lock();
    for (const Korrin::ServerNode* node : found) {
        if (!node || idKey(node->name) != key)
            return false;
        // Still below the root the index was made from.
        const Korrin::ServerNode* above = node;
        while (above && above != root.get()) {
            const std::shared_ptr<Korrin::ServerNode> parent = above->parent();
            if (parent && parent->childNode(above->name).get() != above)
                return false;
            above = parent.get();
        }
        if (!above)
            return false;
    }
    return true;
}

std::vector<const Korrin::ServerNode*> CanvasNodeIndex::nodesNamed(const QString& elementId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::ServerNode>& root = m_document->rootNode();
    if (!root)
        return {};
    if (!m_built || m_root.lock() != root || m_shapeCount != m_document->treeShapeChangeCount())
        rebuild(root);
    const QByteArray key = elementId.toUtf8();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<std::vector<const Korrin::ServerNode*>> found = find(key);
        if (found && found->empty())
            break;
        if (found && holds(key, *found))
            return *found;
        // A node was freed, left or was renamed without the tree saying so: the index is made again.
        rebuild(root);
    }
    // An id it does not hold is looked for in the whole tree, so that a node added without the tree saying
    // so is still found; the index is made again when one is.
    std::vector<const Korrin::ServerNode*> found = walkNamed(*root, elementId);
    if (!found.empty())
        rebuild(root);
    return found;
}

} // namespace Calloway
