#include "Calloway/models/CanvasNodeIndex.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"

#include <QHashFunctions>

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

size_t CanvasNodeIndex::Hash::operator()(const QByteArray& key) const noexcept
{
    return qHash(key);
}

CanvasNodeIndex::CanvasNodeIndex(std::shared_ptr<Korrin::ServerDocument> document)
    : m_document(std::move(document))
{
}

CanvasNodeIndex::~CanvasNodeIndex() = default;

size_t CanvasNodeIndex::bytesHeld() const
{
    // Each slot holds a key and an entry, plus one byte of the table's own bookkeeping.
    size_t bytes = m_nodes.bucket_count() * (sizeof(QByteArray) + sizeof(Entry) + 1);
    bytes += m_further.bucket_count() * (sizeof(QByteArray) + sizeof(std::vector<Entry>) + 1);
    for (const auto& [key, entries] : m_further)
        bytes += entries.capacity() * sizeof(Entry);
    return bytes;
}

void CanvasNodeIndex::addSubtree(const Korrin::ServerNode& node)
{
    for (const auto& [name, child] : node.children()) {
        QByteArray key = idKey(name);
        const auto [slot, added] = m_nodes.try_emplace(key, child);
        if (!added)
            m_further[std::move(key)].push_back(child);
        addSubtree(*child);
    }
}

void CanvasNodeIndex::rebuild(const std::shared_ptr<Korrin::ServerNode>& root)
{
    m_nodes.clear();
    m_further.clear();
    m_root = root;
    m_shapeCount = m_document->treeShapeChangeCount();
    m_built = true;
    addSubtree(*root);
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
        std::vector<const Korrin::ServerNode*> found;
        if (const auto first = m_nodes.find(key); first != m_nodes.end()) {
            found.push_back(first->second.lock().get());
            if (const auto further = m_further.find(key); further != m_further.end()) {
                for (const Entry& entry : further->second)
                    found.push_back(entry.lock().get());
            }
        }
        if (found.empty())
            break;
        if (holds(key, found))
            return found;
        // A node left or was renamed without the tree saying so: the index is made again.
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
