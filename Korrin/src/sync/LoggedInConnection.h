#pragma once

#include "protocol/ProtocolVersion.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

// What the server object and its handshakes need of a logged-in client connection; the client
// connection of the synchronisation layer implements it. Main thread only.
class LoggedInConnection {
public:
    virtual ~LoggedInConnection();

    virtual QByteArray reconnectToken() const = 0;
    // The peer as used in log lines.
    virtual QByteArray peerText() const = 0;
    virtual uint32_t connectionId() const = 0;
    virtual bool isFinished() const = 0;
    virtual std::shared_ptr<Tolvik::TransportManager> transport() const = 0;

    // Ends the connection for good: its channels stop and its transport closes.
    virtual void finish() = 0;
    // Whether a client may still resume it (its transport broke less than the grace period ago).
    virtual bool canReconnect() const = 0;
    // Moves the connection onto a new transport, delivering firstBundle on stream 0 there.
    virtual bool adoptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport,
                                const QByteArray& firstBundle) = 0;
    // Sends the client-visible configuration again.
    virtual void resendServerConfig() = 0;
    virtual void stopAfterError(const QString& reason) = 0;
    virtual void setProtocolVersion(ProtocolVersion version) = 0;
    virtual ProtocolVersion protocolVersion() const = 0;
};

} // namespace Korrin
