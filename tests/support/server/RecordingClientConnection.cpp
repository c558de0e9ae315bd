/*
 * Registers itself with its handshake handler when constructed and undoes that when destroyed. In
 * between it counts or stores the calls it gets, and marks of a lost transport decide whether it
 * may be resumed.
 */
#include "support/server/RecordingClientConnection.h"

#include "server/KorrinServer.h"
#include "server/ServerHandShakeHandler.h"

#include "tolvik/TransportManager.h"

namespace TestSupport {

RecordingClientConnection::RecordingClientConnection(const std::shared_ptr<Korrin::KorrinServer>& server,
                                                     const std::shared_ptr<Tolvik::TransportManager>& transport,
                                                     const std::shared_ptr<Korrin::ServerHandShakeHandler>& handler,
                                                     uint32_t connectionId, const Korrin::LoginUser& user)
    : m_server(server), m_transport(transport), m_handler(handler), m_connectionId(connectionId), m_user(user),
      m_reconnectToken(handler->reconnectToken()),
      m_protocolVersion(static_cast<Korrin::ProtocolVersion>(handler->protocolVersion()))
{
    // The handler gets a plain pointer, so the destructor has to clear it; a handler that lives on
    // would otherwise point to a destroyed object.
    handler->setClientConnection(this);
}

RecordingClientConnection::~RecordingClientConnection()
{
    m_handler->setClientConnection(nullptr);
    // The reference is weak, so the server may be gone already, and then there is nothing to
    // remove the handler from.
    if (const std::shared_ptr<Korrin::KorrinServer> server = m_server.lock())
        server->removeHandShakeHandler(m_handler);
}

QByteArray RecordingClientConnection::peerText() const
{
    return m_transport ? m_transport->peerAddress() : QByteArray("(no transport)");
}

bool RecordingClientConnection::canReconnect() const
{
    // A transport never marked lost counts as resumable. The limit is inclusive: lost at 10 s, it
    // can be resumed at 40 s but not at 41 s.
    return !m_lostAt || now() - *m_lostAt <= std::chrono::seconds(30);
}

bool RecordingClientConnection::adoptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport,
                                               const QByteArray& firstBundle)
{
    ++m_adoptions;
    m_transport = transport;
    m_lostAt.reset();
    // Stream 0 loses its receiver before the bundle goes out.
    transport->setReceiver(0, nullptr);
    transport->send(0, firstBundle);
    return true;
}

} // namespace TestSupport
