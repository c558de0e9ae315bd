#pragma once

#include "tolvik/TransportReceiver.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <memory>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class MessageFlush;
class ServerToClientConnection;

// The flush channel (stream 10) of one client connection: answers a flush once the work queued before
// it on the background pool, the main thread and the SQL connection's thread has run. Answers go out
// in the order the flushes came, as the client matches them first in, first out. Owned by the client
// connection; Qt main thread only.
class ServerFlushHandler : public Tolvik::TransportReceiver
{
public:
    ServerFlushHandler(ServerToClientConnection& connection, std::shared_ptr<Tolvik::TransportManager> transport);
    ~ServerFlushHandler() override;

    void receiveData(int stream, const QByteArray& bundle) override;
    void processFlush(const MessageFlush& message);
    void sendFlushResponse(uint32_t flushId);

private:
    // One flush whose round trip is under way, in arrival order; done once its hops have run.
    struct Pending {
        uint64_t sequence = 0;
        uint32_t flushId = 0;
        bool done = false;
        bool answer = false;
    };
    // The round trip of the flush numbered sequence ended, with or without an answer: sends the
    // answers of every finished flush at the head of the queue.
    void roundTripEnded(uint64_t sequence, bool answer);


    ServerToClientConnection& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::deque<Pending> m_pending;
    uint64_t m_nextSequence = 0;
};

} // namespace Korrin
