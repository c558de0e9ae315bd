#pragma once

#include "documents/DocumentChannelConnection.h"

namespace Korrin {

class ServerToClientConnection;

// A logged-in client connection as its document channel sees it: stream 8 of its transport, its
// acting user, wire ids and client-state document, and the server's document side. Owned by the
// connection. Main thread only.
class ConnectionDocumentChannel : public DocumentChannelConnection {
public:
    explicit ConnectionDocumentChannel(ServerToClientConnection& connection) : m_connection(connection) {}

    uint32_t connectionId() const override;
    QByteArray peerText() const override;
    const ActingUser& actingUser() const override;
    unsigned int protocolVersion() const override;
    MessageStatistics* messageStatistics() override;
    void setDocumentStreamReceiver(Tolvik::TransportReceiver* receiver) override;
    void sendOnDocumentStream(const QByteArray& bundle) override;
    void stopAfterError(const QString& reason) override;
    std::shared_ptr<DocumentChannelServer> server() const override;
    DocumentMap& documentMap() override;
    std::shared_ptr<ServerDocument> clientStateDocument() const override;
    void setClientStateDocument(const std::shared_ptr<ServerDocument>& document) override;
    void addKnownCanvasDocument(const QByteArray& documentId) override;
    void allowUpload(const QByteArray& publicHash) override;
    Ostrel::Event<std::shared_ptr<ServerNode>>& permissionsChanged() override;

private:
    ServerToClientConnection& m_connection;
};

} // namespace Korrin
