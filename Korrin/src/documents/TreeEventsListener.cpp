/*
 * Turns events of the index tree into permission refreshes and canvas state changes. When the
 * document is attached, the permissions of the whole tree are refreshed from the root down; later
 * events work out from the new parent whether the moved or added subtree is archived, and
 * setCanvasStateRecursive applies that one answer to each canvas in it.
 */
#include "documents/TreeEventsListener.h"

#include "core/DocumentState.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerIndexTree_p.h"
#include "documents/ServerNode.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

TreeEventsListener::TreeEventsListener(std::weak_ptr<ServerIndexHost> server, PermissionManager* permissions)
    : m_server(std::move(server)), m_permissions(permissions)
{
}

void TreeEventsListener::addedToDocument(const std::shared_ptr<ServerDocument>& document)
{
    if (!m_permissions || !document->rootNode())
        return;
    const std::shared_ptr<ServerNode> root = document->rootNode();
    ServerIndex::syncNodePermissions(root, *m_permissions);
    for (const auto& [childName, child] : root->children())
        walkTree(child);
}

void TreeEventsListener::walkTree(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    ServerIndex::syncNodePermissions(node, *m_permissions);
    // A copy: a refresh may add an attribute, never a child, but the walk must not depend on it.
    const ServerNode::ChildMap children = node->children();
    for (const auto& [childName, child] : children)
        walkTree(child);
}

void TreeEventsListener::childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_permissions)
        ServerIndex::syncNodePermissions(child, *m_permissions);
    // Two tests, because the parent can be a trash folder itself or lie inside one.
    const bool archived = ServerIndex::isTrashFolder(parent.get()) != 0 || ServerIndex::isInTrashFolder(parent.get()) != 0;
    setCanvasStateRecursive(child, archived);
}

void TreeEventsListener::nodeParentChanged(const std::shared_ptr<ServerNode>& newParent,
                                           const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A node left without a parent counts as archived; the null test comes first because the
    // others take the raw pointer.
    const bool archived = !newParent || ServerIndex::isTrashFolder(newParent.get()) != 0 ||
                          ServerIndex::isInTrashFolder(newParent.get()) != 0;
    setCanvasStateRecursive(node, archived);
}

void TreeEventsListener::setCanvasStateRecursive(const std::shared_ptr<ServerNode>& node, bool archived)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A node without a canvas id, such as a plain folder, has no state to change, but its children
    // are still visited.
    const QByteArray canvasId = ServerIndexTree::canvasIdOf(*node);
    if (!canvasId.isEmpty()) {
        // The host is held weakly: once it is gone, or when the canvas is not found, the state
        // stays as it is.
        const std::shared_ptr<ServerIndexHost> server = m_server.lock();
        const std::shared_ptr<ServerDocuments> documents = server ? server->serverDocuments() : nullptr;
        if (const std::shared_ptr<ServerDocument> canvas = documents ? documents->findDocumentById(canvasId) : nullptr) {
            const bool isArchived = canvas->documentState() == Archived;
            // Only a real change is applied and sent out, so a move between two trash folders
            // sends nothing. Outside the trash, a canvas in a state other than Archived keeps that
            // state.
            if (archived != isArchived) {
                canvas->changeDocumentState(archived ? Archived : ActiveAutosave, NoStateChangeFlags);
                documents->distributeDocumentInfo(canvas);
            }
        }
    }
    const ServerNode::ChildMap children = node->children();
    for (const auto& [childName, child] : children)
        setCanvasStateRecursive(child, archived);
}

} // namespace Korrin
