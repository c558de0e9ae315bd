#pragma once

#include <QByteArray>
#include <QMap>

#include <cstdint>

namespace Korrin {

class LoggedInConnection;

// What a client connection takes from the handshake that logged it in: the reconnect token, the
// protocol version and the client's module versions. The server's handshake handler implements
// it and learns the connection it led to. Main thread only.
class ConnectionHandShake {
public:
    virtual ~ConnectionHandShake();

    virtual QByteArray reconnectToken() const = 0;
    // Whether the handshake came over the in-process transport.
    virtual bool isInternal() const = 0;
    virtual int protocolVersion() const = 0;
    // The client's data-model module versions, by module name.
    virtual const QMap<QByteArray, uint32_t>& quillonMigrations() const = 0;
    // The connection the handshake led to; null once that connection has ended.
    virtual void setClientConnection(LoggedInConnection* connection) = 0;
};

} // namespace Korrin
