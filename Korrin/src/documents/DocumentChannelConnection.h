#pragma once

#include "documents/DocumentMap.h"

#include "ostrel/Event.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace Tolvik {
class TransportReceiver;
}

namespace Korrin {

struct ActingUser;
class DocumentChannelServer;
class MessageStatistics;
class ServerDocument;
class ServerNode;


// What a client's document channel needs of its client connection: stream 8 of its transport,
// the acting user, the document wire ids, the client-state document, the server object and the
// permission-change event. The server's client connection implements it. Main thread only.
class DocumentChannelConnection
{
public:
    virtual ~DocumentChannelConnection() = default;

    virtual uint32_t connectionId() const = 0;
    // The peer as used in log lines.
    virtual QByteArray peerText() const = 0;
    virtual const ActingUser& actingUser() const = 0;
    virtual unsigned int protocolVersion() const = 0;
    virtual MessageStatistics* messageStatistics() = 0;

    // Makes the receiver the one of stream 8; null clears it (also from the handler's destructor,
    // while the connection releases it). Ignored once the transport is gone.
    virtual void setDocumentStreamReceiver(Tolvik::TransportReceiver* receiver) = 0;
    virtual void sendOnDocumentStream(const QByteArray& bundle) = 0;
    // Logs the reason, tells the client and ends the connection.
    virtual void stopAfterError(const QString& reason) = 0;

    // Null once the server object is gone.
    virtual std::shared_ptr<DocumentChannelServer> server() const = 0;

    virtual DocumentMap& documentMap() = 0;
    virtual std::shared_ptr<ServerDocument> clientStateDocument() const = 0;
    virtual void setClientStateDocument(const std::shared_ptr<ServerDocument>& document) = 0;
    // Canvases the client has asked for, kept for the connection's life in the acting user's
    // linkCanvasIds: presenting a canvas id is holding its link.
    virtual void addKnownCanvasDocument(const QByteArray& documentId) = 0;
    // Lets the client upload the asset of a public hash on this connection, e.g. one an import lacks.
    virtual void allowUpload(const QByteArray& publicHash) { (void)publicHash; }

    // Raised with a server-index node whose permissions changed.
    virtual Ostrel::Event<std::shared_ptr<ServerNode>>& permissionsChanged() = 0;
};

} // namespace Korrin
