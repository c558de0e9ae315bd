#pragma once

#include "futures/Executor.h"
#include "config/Settings.h"

#include <QByteArray>

#include <memory>

namespace Korrin {

class AuditLog;
class PermissionNode;
struct User;

// What the account and permission services need of the server object: its settings and main
// thread, the server index (home folders, nodes by id) and the audit log. The sync server
// implements it; tests give a small stand-in.
class AccountHost {
public:
    virtual ~AccountHost() = default;

    virtual Settings settings() const = 0;
    virtual Futures::Executor* mainThreadExecutor() const = 0;
    // Null when the server has none.
    virtual AuditLog* auditLog() const = 0;

    // Any thread: whether the registry of server documents, and its server index, exist now.
    virtual bool hasServerDocuments() const = 0;
    virtual bool hasServerIndex() const = 0;

    // Main thread: the home folders of users and the content of deleted users in the server index.
    virtual bool hasHomeFolder(int userId) const = 0;
    virtual void createHomeFolder(const User& user) = 0;
    virtual void renameHomeFolder(const User& user) = 0;
    virtual void deleteUserContent(int userId) = 0;

    // Main thread: a server-index node by its id, and the entry node of a canvas; null when absent.
    virtual std::shared_ptr<PermissionNode> findIndexNode(const QByteArray& nodeId) const = 0;
    virtual std::shared_ptr<PermissionNode> findIndexNodeForCanvas(const QByteArray& canvasId) const = 0;
    // Main thread: the first node of that node name (the root first, then depth-first), when it is a
    // folder or the root; null otherwise. Hosts without a server index keep this default.
    virtual std::shared_ptr<PermissionNode> findIndexFolderByName(const QByteArray& name) const
    {
        (void)name;
        return nullptr;
    }
};

} // namespace Korrin
