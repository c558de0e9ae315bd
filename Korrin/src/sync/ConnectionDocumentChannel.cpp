/*
 * Presents a client connection to the document channel by forwarding each call to m_connection,
 * and keeps no state of its own. The connection is held by plain reference, so this object must
 * not outlive it. The stream methods ask for the transport at each call, since there may be none.
 */
#include "sync/ConnectionDocumentChannel.h"

#include "documents/ServerDocumentHandler.h"
#include "sync/SyncServerHost.h"
#include "sync/ServerToClientConnection.h"

#include "ferrow/ThreadAffinity.h"
#include "tolvik/TransportManager.h"

namespace Korrin {

uint32_t ConnectionDocumentChannel::connectionId() const
{
    return m_connection.connectionId();
}

QByteArray ConnectionDocumentChannel::peerText() const
{
    return m_connection.peerText();
}

const ActingUser& ConnectionDocumentChannel::actingUser() const
{
    return m_connection.actingUser();
}

unsigned int ConnectionDocumentChannel::protocolVersion() const
{
    return m_connection.protocolVersion();
}

// Points into the connection's own statistics, so it is never null and is valid only as long as
// the connection.
MessageStatistics* ConnectionDocumentChannel::messageStatistics()
{
    return &m_connection.statistics();
}

void ConnectionDocumentChannel::setDocumentStreamReceiver(Tolvik::TransportReceiver* receiver)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Without a transport the receiver is not remembered; it would have to be set again once there
    // is one.
    if (const std::shared_ptr<Tolvik::TransportManager> transport = m_connection.transport())
        transport->setReceiver(ServerDocumentHandler::kDocumentStream, receiver);
}

void ConnectionDocumentChannel::sendOnDocumentStream(const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Without a transport the bundle is dropped, and the caller is not told.
    if (const std::shared_ptr<Tolvik::TransportManager> transport = m_connection.transport())
        transport->send(ServerDocumentHandler::kDocumentStream, bundle);
}

void ConnectionDocumentChannel::stopAfterError(const QString& reason)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connection.stopAfterError(reason);
}

std::shared_ptr<DocumentChannelServer> ConnectionDocumentChannel::server() const
{
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    // Null when the server has gone, so callers must check before use.
    return server ? server->documentChannelServer() : nullptr;
}

DocumentMap& ConnectionDocumentChannel::documentMap()
{
    // A reference, not a copy: what the channel changes here changes the connection's map.
    return m_connection.documents();
}

std::shared_ptr<ServerDocument> ConnectionDocumentChannel::clientStateDocument() const
{
    return m_connection.clientStateDocument();
}

void ConnectionDocumentChannel::setClientStateDocument(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connection.setClientStateDocument(document);
}

void ConnectionDocumentChannel::addKnownCanvasDocument(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connection.addKnownCanvasId(documentId);
}

void ConnectionDocumentChannel::allowUpload(const QByteArray& publicHash)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connection.allowUpload(publicHash);
}

Ostrel::Event<std::shared_ptr<ServerNode>>& ConnectionDocumentChannel::permissionsChanged()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The names differ: this is the connection's nodeAccessChanged event, which carries a
    // ServerNode, not its permissionsChanged method, which ConnectionAccountEvents calls with a
    // PermissionNode.
    return m_connection.nodeAccessChanged;
}

} // namespace Korrin
