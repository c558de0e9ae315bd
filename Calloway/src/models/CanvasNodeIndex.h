#pragma once

#include <QByteArray>
#include <QString>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Korrin {
class ServerDocument;
class ServerNode;
} // namespace Korrin

namespace Calloway {

// The nodes of a canvas's server tree by the element id that names them (a node's name up to its first zero
// byte), so that a request for one widget finds it without walking the whole tree. It holds no copy of the
// canvas: one entry per node, its name's text shared with the node and a weak reference to it. It is made
// again from the tree at the first lookup after the tree gained, lost or renamed a node or got a new root, and
// a node it names that is no longer in the tree makes it again too. Main thread only.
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

    // The entries held and the bytes they take (the table's slots and the lists of names that name more
    // than one node), for the figures of what the index costs per node.
    size_t size() const { return m_nodes.size(); }
    size_t bytesHeld() const;

private:
    struct Hash {
        size_t operator()(const QByteArray& key) const noexcept;
    };
    // The first node of an id, in the tree's order; the others of the same id, rare, are kept apart.
    using Entry = std::weak_ptr<Korrin::ServerNode>;

    void rebuild(const std::shared_ptr<Korrin::ServerNode>& root);
    void addSubtree(const Korrin::ServerNode& node);
    // Whether every node the id names is still in the tree under its name.
    bool holds(const QByteArray& key, const std::vector<const Korrin::ServerNode*>& found) const;

    std::shared_ptr<Korrin::ServerDocument> m_document;
    std::weak_ptr<Korrin::ServerNode> m_root;
    uint64_t m_shapeCount = 0;
    bool m_built = false;
    boost::unordered_flat_map<QByteArray, Entry, Hash> m_nodes;
    boost::unordered_flat_map<QByteArray, std::vector<Entry>, Hash> m_further;
};

} // namespace Calloway
