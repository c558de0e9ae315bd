#pragma once

#include "protocol/ProtocolVersion.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace Tolvik {
class TransportReceiver;
}

namespace Korrin {

class ConnectionAccountEvents;
class PermissionManager;
class PermissionNode;
class ServerDocument;
class ServerDocumentHandler;
class ServerDocumentVideoStreams;
class ServerNode;
class ServerNodeSyncHandler;
class ServerToClientConnection;
class UserManager;

// What a client connection takes from the server's other areas beyond the server object: the account
// services and the channels of stream 8 (documents) and 9 (asset data), each made by a function. An
// empty member leaves that part out, as a server without accounts or without asset sync does. The
// server fills one object at start and hands it to every connection it makes.
struct SyncServices {
    std::shared_ptr<UserManager> userManager;
    std::shared_ptr<PermissionManager> permissionManager;
    // The managers' events as every connection hears them, through one listener per event; none: no
    // connection hears them.
    std::shared_ptr<ConnectionAccountEvents> accountEvents;

    // The document channel of a new connection; it makes itself the receiver of stream 8.
    std::function<std::shared_ptr<ServerDocumentHandler>(ServerToClientConnection&, ServerNodeSyncHandler&)>
        makeDocumentHandler;
    // Keeps the document channel's writer at the connection's protocol version.
    std::function<void(ServerDocumentHandler&, ProtocolVersion)> setDocumentHandlerProtocolVersion;
    // The asset data channel of a new connection; it makes itself the receiver of stream 9.
    std::function<std::shared_ptr<Tolvik::TransportReceiver>(ServerToClientConnection&)> makeAssetSyncHandler;
    // The video relay of a document, shared by its document connections; none: no video on that document.
    std::function<std::shared_ptr<ServerDocumentVideoStreams>(ServerDocument&)> documentVideoStreams;
    // The permission view of a server-index node and back; empty or null: the node cannot be judged
    // (and stays hidden where a permission manager decides).
    std::function<const PermissionNode*(const ServerNode&)> permissionNodeOf;
    std::function<std::shared_ptr<ServerNode>(const std::shared_ptr<PermissionNode>&)> serverNodeOf;
    // The server-index node of a canvas by its canvas id, for the visibility of canvas references.
    std::function<std::shared_ptr<ServerNode>(const QByteArray& canvasId)> findCanvasNode;
};

} // namespace Korrin
