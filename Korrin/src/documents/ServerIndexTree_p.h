/*
 * Declares the constants and free functions used to look up, build, file and delete nodes in the
 * tree of the server index. The functions work on shared ServerNode pointers and keep no state
 * here; those that need more than the tree itself take the ServerIndexHost or the
 * PermissionManager from the caller. A folder from makeFolder is part of no tree until the caller
 * adds it to a parent.
 */
#pragma once

#include "documents/ServerIndex.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace Korrin {

class PermissionManager;
class ServerDocument;
class ServerIndexHost;
class ServerNode;

// Tree walks and filing steps that opening, the migrations and the merge share.
namespace ServerIndexTree {

// Must stay the text that ServerNode::isFolder() compares with, as kCanvasType must match
// ServerNode::isCanvasDocument().
inline constexpr const char* kFolderType = "server_index_folder";
inline constexpr const char* kRootType = "server_index";
inline constexpr const char* kCanvasType = "canvas_document";
inline constexpr int kSystemUserId = 1;
inline constexpr int kInternalServerUserId = 2;
inline constexpr int kGuestUserId = 100;
inline constexpr int kAllUsersGroupId = 1;

// The UTF-8 bytes of the node's "canvas-id" value; empty when it has none.
QByteArray canvasIdOf(const ServerNode& node);
// A folder node of the document, not yet attached: fresh GUID, the given name (the GUID when empty).
std::shared_ptr<ServerNode> makeFolder(ServerDocument& document, const QByteArray& name, const QString& folderName,
                                       int owner);

// Children are keyed by node name, which makeFolder sets apart from the folder name, so
// ServerNode::childNode() cannot stand in for this lookup.
std::shared_ptr<ServerNode> findSubfolderByFolderName(const std::shared_ptr<ServerNode>& folder, const QString& name);
std::shared_ptr<ServerNode> findCanvasDocumentNodeRecursive(const std::shared_ptr<ServerNode>& node,
                                                           const QByteArray& canvasId);
void deleteCanvas(ServerIndexHost& server, const std::shared_ptr<ServerNode>& entry);
void fixArchivedState(const std::shared_ptr<ServerNode>& node, ServerIndexHost& server, bool inTrash);
using CanvasMap = std::map<std::shared_ptr<ServerDocument>, std::vector<std::shared_ptr<ServerNode>>>;
// The map's shared keys keep the documents alive as long as the map lives. They are ordered by
// pointer, so the order of iteration can differ between runs.
int countValidCanvases(const std::shared_ptr<ServerNode>& node, ServerIndexHost& server, CanvasMap& canvases);
// The target comes first; both nodes have the same type, so swapped arguments still compile.
void copyPermissions(const std::shared_ptr<ServerNode>& target, const std::shared_ptr<ServerNode>& source,
                     PermissionManager& permissions);

// The folder is named by GUID, so one read before recreateGuidRecursive() ran on that folder no
// longer matches it.
Futures::Try<std::shared_ptr<ServerNode>> createCanvasDocumentImpl(const std::shared_ptr<ServerDocument>& canvas,
                                                                  const ActingUser& actingUser,
                                                                  const QByteArray& folderGuid,
                                                                  ServerIndex::CreateFlags flags,
                                                                  const std::shared_ptr<ServerDocument>& index,
                                                                  const std::shared_ptr<ServerIndexHost>& server);
std::shared_ptr<ServerNode> moveToLostAndFound(const std::shared_ptr<ServerDocument>& canvas,
                                               const std::shared_ptr<ServerNode>& entry,
                                               const std::shared_ptr<ServerDocument>& index,
                                               const std::shared_ptr<ServerIndexHost>& server);

} // namespace ServerIndexTree
} // namespace Korrin
