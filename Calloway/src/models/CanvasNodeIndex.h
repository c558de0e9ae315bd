#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin {
class ServerDocument;
class ServerNode;
} // namespace Korrin

namespace Calloway {

// The nodes of a canvas's server tree by the element id that names them (a node's name up to its first zero
// byte), so that a request for one widget finds it without walking the whole tree. It holds no copy of the
// canvas and no key: a weak reference per node, ordered by the node's id and, among nodes of one id, in the
// tree's order, searched by halves through the nodes' own names. It is made again from the tree at the first
// lookup after the tree gained, lost or renamed a node or got a new root; a node it meets that is freed or no
// longer in the tree makes it again too. Main thread only.
class CanvasNodeIndex {
public:
    explicit CanvasNodeIndex(std::shared_ptr<Korrin::ServerDocument> document);
    ~CanvasNodeIndex();
    CanvasNodeIndex(const CanvasNodeIndex&) = delete;
    CanvasNodeIndex& operator=(const CanvasNodeIndex&) = delete;

    // The nodes below the root, at any depth, whose name up to its first zero byte is the element id, in
    // the tree's order: the widgets a request's id names.
    std::vector<const Korrin::ServerNode*> nodesNamed(const QString& elementId);
    // The same, found by walking the whole tree below root.
    static std::vector<const Korrin::ServerNode*> walkNamed(const Korrin::ServerNode& root, const QString& elementId);

    // The entries held and the bytes they take, for the figures of what the index costs per node.
    size_t size() const { return m_nodes.size(); }
    size_t bytesHeld() const { return m_nodes.capacity() * sizeof(Entry); }

private:
    using Entry = std::weak_ptr<Korrin::ServerNode>;

    void rebuild(const std::shared_ptr<Korrin::ServerNode>& root);
    // The nodes of the id among the entries, in their order; none when an entry met on the way was freed.
    std::optional<std::vector<const Korrin::ServerNode*>> find(const QByteArray& key) const;
    // Whether every node the id names is still in the tree under its name.
    bool holds(const QByteArray& key, const std::vector<const Korrin::ServerNode*>& found) const;

    std::shared_ptr<Korrin::ServerDocument> m_document;
    std::weak_ptr<Korrin::ServerNode> m_root;
    uint64_t m_shapeCount = 0;
    bool m_built = false;
    std::vector<Entry> m_nodes;
};

} // namespace Calloway
