#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace Korrin {

class PermissionNode;
struct User;

// The server index as the account services reach it: home folders and nodes by id. Each function
// runs on the main thread; an empty one answers as a server without an index does (no folder, no
// node), and the changes are logged as not made.
struct ServerIndexAccess {
    std::function<bool()> hasServerIndex;
    std::function<bool(int userId)> hasHomeFolder;
    std::function<void(const User&)> createHomeFolder;
    std::function<void(const User&)> renameHomeFolder;
    std::function<void(int userId)> deleteUserContent;
    std::function<std::shared_ptr<PermissionNode>(const QByteArray& nodeId)> findIndexNode;
    std::function<std::shared_ptr<PermissionNode>(const QByteArray& canvasId)> findIndexNodeForCanvas;
    std::function<std::shared_ptr<PermissionNode>(const QByteArray& name)> findIndexFolderByName;
};

} // namespace Korrin
