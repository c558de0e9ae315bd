#pragma once

#include "tolvik/TransportManagerQIODevice.h"

class QTcpSocket;

namespace Tolvik {

class AcceptedSocket;

// The device transport over a plain TCP socket: accepted sockets on the server, "tcp://host:port" clients.
class TransportManagerTCP : public TransportManagerQIODevice
{
    Q_OBJECT
public:
    TransportManagerTCP(const QString& name, bool serverSide);
    ~TransportManagerTCP() override;

    // Takes an accepted, connected socket and its ownership, and starts the handshake at once.
    void init(QTcpSocket* socket);
    void init(AcceptedSocket* socket);
    // Connects to a "tcp://" URL; false for another scheme or a URL without host or port.
    bool init(const QUrl& url);
};

} // namespace Tolvik
