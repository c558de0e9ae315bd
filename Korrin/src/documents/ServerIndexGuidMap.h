#pragma once

#include "documents/ServerDocumentOperator.h"

#include <QByteArray>
#include <QHash>

#include <memory>

namespace Korrin {

class ServerNode;

// Every node of the server index's stored tree by GUID, kept in step with the document's tree events,
// so that a look-up, of a node that is there or not, never walks the tree. Filled by one walk on the
// first look-up after the root is set or after the document's load ends; entries of nodes that left
// the tree are checked away on use.
// Qt main thread.
class ServerIndexGuidMap : public ServerDocumentOperator
{
public:
    // The node below (or being) root with that GUID, null when there is none. While the tree changes
    // unannounced (the document's load is ending), every look-up fills the map afresh.
    std::shared_ptr<ServerNode> find(const QByteArray& guid, const std::shared_ptr<ServerNode>& root,
                                     bool unannouncedChanges = false);

    void rootNodeUpdated() override;
    void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child) override;
    void nodeDeleted(const std::shared_ptr<ServerNode>& node) override;
    void nodeGuidRecreated(const std::shared_ptr<ServerNode>& node, const QByteArray& oldGuid) override;

    // Entries held, stale ones included; for tests and benchmarks.
    int size() const { return int(m_nodes.size()); }

private:
    void addSubtree(const std::shared_ptr<ServerNode>& top);

    QHash<QByteArray, std::weak_ptr<ServerNode>> m_nodes;
    std::weak_ptr<ServerNode> m_root;
    bool m_filled = false;
};

} // namespace Korrin
