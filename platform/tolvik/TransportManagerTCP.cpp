/*
 * Prepares a TCP socket in one of three ways and gives it to the device transport: two accepted
 * socket types on the server, or a new client socket for a URL. Each path records the peer's
 * address, sets the device and starts the handshake in that order, since the handshake works on
 * the device.
 */
#include "tolvik/TransportManagerTCP.h"

#include "ferrow/Trace.h"
#include "tolvik/AcceptedSocket.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace Tolvik {

namespace {

// The peer's IP address as text, IPv4 addresses without their IPv6 mapping.
QByteArray socketPeer(const QTcpSocket& socket)
{
    const QHostAddress address = socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4).toString() : address.toString()).toUtf8();
}

} // namespace

TransportManagerTCP::TransportManagerTCP(const QString& name, bool serverSide)
    : TransportManagerQIODevice(name, serverSide)
{
}

TransportManagerTCP::~TransportManagerTCP() = default;

void TransportManagerTCP::init(QTcpSocket* socket)
{
    setPeerAddressBytes(socketPeer(*socket));
    setDevice(socket);
    startHandShake();
}

void TransportManagerTCP::init(AcceptedSocket* socket)
{
    setPeerAddressBytes(socket->peerAddress().toString().toUtf8());
    setDevice(socket);
    startHandShake();
}

bool TransportManagerTCP::init(const QUrl& url)
{
    // QUrl::port() gives -1 when the URL names no port, so such a URL is refused here.
    if (url.scheme() != QLatin1String("tcp") || url.host().isEmpty() || url.port() <= 0) {
        Ferrow::Trace::error("TransportManagerTCP::init # %s: unusable URL %s", qPrintable(transportName()),
                             qPrintable(url.toDisplayString()));
        return false;
    }
    setPeerAddress(url);
    auto* socket = new QTcpSocket;
    setDevice(socket);
    startHandShake();
    // Called last, so the handshake is already waiting when the connection comes up.
    socket->connectToHost(url.host(), quint16(url.port()));
    return true;
}

} // namespace Tolvik
