#pragma once

#include "documents/json/JSONStorageNode.h"

#include <QByteArray>
#include <QFile>
#include <QHash>

#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Korrin {

class ServerDocumentNodeTypes;

// A node file seen node by node for one flush of a document whose nodes are not in RAM: the file mapped, each
// node's object as a byte range, and the order in which the store's node map would hold the nodes had it read
// the file back (a hash of the ids filled as that read-back fills it, plus the nodes added since), so that
// the nodes are written in that order while only the changed ones are held. Used by one thread at a time.
class JSONNodeFileView {
public:
    // Nothing for a file the read-back would repair or refuse (unreadable, repeated ids, a node without its
    // parent, an unknown node type, no root) or whose nodes reach the order's first growth: reserve is the
    // node count the read-back reserved, added the most nodes the changes may add.
    static std::unique_ptr<JSONNodeFileView> open(const QString& path, const std::shared_ptr<ServerDocumentNodeTypes>& types,
                                                  int reserve, int added);

    JSONNodeFileView(const JSONNodeFileView&) = delete;
    JSONNodeFileView& operator=(const JSONNodeFileView&) = delete;
    ~JSONNodeFileView();

    const QByteArray& rootNodeId() const { return m_rootNodeId; }
    bool contains(const QByteArray& id) const { return m_order.contains(id); }
    int nodeCount() const { return int(m_order.size()); }
    // The count the order was reserved for: the read-back's, kept for the following flushes.
    int reserved() const { return m_reserved; }
    // The node as the file holds it; null for an id the file does not hold.
    std::shared_ptr<JSONStorageNode> node(const QByteArray& id) const;
    // The node's object as the file has it, byte for byte; false for an id the file does not hold.
    bool writeNodeText(const QByteArray& id, QIODevice& device) const;
    // What tells this file from any other written at that path: its device, inode, size and times, as
    // stat gives them for the file opened; empty when they cannot be read.
    const QByteArray& fileStamp() const { return m_stamp; }
    static QByteArray fileStamp(const QString& path);
    // A node added after the read-back: it comes after the file's nodes of its bucket.
    void add(const QByteArray& id) { m_order.insert(id, -1); }
    // A node taken out: the others keep their order (the order never grows, so it never shrinks either).
    void remove(const QByteArray& id) { m_order.remove(id); }
    // The file's nodes still seen, with their parent ids as the file has them.
    template <typename Visit>
    void forEachFileNode(Visit&& visit) const
    {
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (m_order.contains(m_ids[i]))
                visit(m_ids[i], m_parents[i]);
    }
    // The ids in the order the node map holds them.
    template <typename Visit>
    void forEachInOrder(Visit&& visit) const
    {
        for (auto it = m_order.cbegin(); it != m_order.cend(); ++it)
            visit(it.key());
    }

private:
    JSONNodeFileView() = default;

    QFile m_file;
    uchar* m_mapped = nullptr;
    // The mapped bytes, or the file read when it cannot be mapped.
    QByteArray m_text;
    std::shared_ptr<ServerDocumentNodeTypes> m_types;
    std::vector<std::pair<qint64, qint64>> m_ranges;
    std::vector<QByteArray> m_ids;
    std::vector<QByteArray> m_parents;
    QHash<QByteArray, int> m_order;
    QByteArray m_rootNodeId;
    QByteArray m_stamp;
    int m_reserved = 0;
};

} // namespace Korrin
