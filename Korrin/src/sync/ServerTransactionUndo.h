#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace Korrin {

class ServerDocumentConnection;
class ServerNode;

// What a commit's actions changed while the commit was tried on its muted document: each record keeps a
// node's place, an attribute's presence and value, the document's root, and the ids the committing
// connection binds to them, as they were before the change. undo puts them back, the latest first, so
// that the tree and the connection are as before the commit. Made and used by one commit; Qt main thread.
class ServerTransactionUndo
{
public:
    explicit ServerTransactionUndo(ServerDocumentConnection& connection);
    ServerTransactionUndo(const ServerTransactionUndo&) = delete;
    ServerTransactionUndo& operator=(const ServerTransactionUndo&) = delete;

    // The parent that holds the node (none when none does) and the connection's read and write ids of it.
    void recordNode(const std::shared_ptr<ServerNode>& node);
    // The node and everything below it, with the ids of their attributes: before a deletion.
    void recordSubtree(const std::shared_ptr<ServerNode>& node);
    // The node's attribute of the name: whether there is one, which, its value and the connection's ids.
    void recordAttribute(const std::shared_ptr<ServerNode>& node, const QByteArray& name);
    // Every attribute of the node as recordAttribute does, and that it has no others.
    void recordAttributes(const std::shared_ptr<ServerNode>& node);
    // The document's root.
    void recordRoot();

    // Restores every record, the latest first, and forgets them.
    void undo();

private:
    ServerDocumentConnection& m_connection;
    std::vector<std::function<void()>> m_steps;
};

} // namespace Korrin
