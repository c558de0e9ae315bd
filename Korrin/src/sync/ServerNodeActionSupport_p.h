#pragma once

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "sync/SyncServerHost.h"

#include <QByteArray>

#include <memory>

// What the node actions share: the sender's user and server, and nodes made from a message.

namespace Korrin {

class AuditLog;

namespace NodeActionSupport {

inline int userId(const ServerDocumentConnection& connection)
{
    return connection.clientConnection()->actingUser().user.id;
}

inline const ActingUser& actingUser(const ServerDocumentConnection& connection)
{
    return connection.clientConnection()->actingUser();
}

inline std::shared_ptr<SyncServerHost> server(const ServerDocumentConnection& connection)
{
    return connection.clientConnection()->server();
}

// The server's audit log; null on a server without accounts or once the server is gone, and while a commit
// is tried on its muted document (its applying is logged).
inline AuditLog* auditLog(const ServerDocumentConnection& connection)
{
    if (connection.document() && connection.document()->isMuted())
        return nullptr;
    const std::shared_ptr<SyncServerHost> s = server(connection);
    return s ? s->auditLog() : nullptr;
}

// A node of the connection's document, not attached to it yet.
inline std::shared_ptr<ServerNode> newNode(ServerDocumentConnection& connection, const QByteArray& guid,
                                           const QByteArray& type, const QByteArray& name)
{
    auto node = std::make_shared<ServerNode>(connection.document().get());
    node->guid = guid;
    node->type = type;
    node->name = name;
    return node;
}

// Whether the node's type defines an integer "owner", which then names the introducing user.
inline bool hasOwnerAttribute(const ServerNode& node)
{
    return node.attributeTypeDefinition("owner", 9) != nullptr;
}

// A different node that the parent already holds under the name. Children are keyed by name, so adding or
// moving a client's node under it would drop that node and its subtree unchecked: such a change is refused.
inline constexpr const char* kNameTaken = "A node with this name already exists";

inline std::shared_ptr<ServerNode> siblingOfName(const ServerNode& parent, const QByteArray& name,
                                                 const QByteArray& guid)
{
    std::shared_ptr<ServerNode> existing = parent.childNode(name);
    return existing && existing->guid != guid ? existing : nullptr;
}

} // namespace NodeActionSupport

} // namespace Korrin
