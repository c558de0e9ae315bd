#pragma once

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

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

inline std::shared_ptr<KorrinServer> server(const ServerDocumentConnection& connection)
{
    return connection.clientConnection()->server();
}

// The server's audit log; null on a server without accounts or once the server is gone.
inline AuditLog* auditLog(const ServerDocumentConnection& connection)
{
    const std::shared_ptr<KorrinServer> s = server(connection);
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

} // namespace NodeActionSupport

} // namespace Korrin
