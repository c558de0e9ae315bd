#pragma once

#include "tolvik/TransportReceiver.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class MessageFlush;
class ServerToClientConnection;

// The flush channel (stream 10) of one client connection: answers a flush once the work queued before
// it on the background pool, the main thread and the SQL connection's thread has run. Owned by the
// client connection; Qt main thread only.
class ServerFlushHandler : public Tolvik::TransportReceiver
{
public:
    ServerFlushHandler(ServerToClientConnection& connection, std::shared_ptr<Tolvik::TransportManager> transport);
    ~ServerFlushHandler() override;

    void receiveData(int stream, const QByteArray& bundle) override;
    void processFlush(const MessageFlush& message);
    void sendFlushResponse(uint32_t flushId);

private:
    ServerToClientConnection& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
};

} // namespace Korrin
