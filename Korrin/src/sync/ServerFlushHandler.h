#pragma once

#include "tolvik/TransportReceiver.h"

#include <futures/Future.h>
#include <futures/Promise.h>

#include <QByteArray>
#include <QList>
#include <QTimer>

#include <boost/container/devector.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class MessageFlush;
class ServerToClientConnection;

// The flush channel (stream 10) of one client connection: answers a flush once the work queued before
// it on the background pool, the main thread and the SQL connection's thread has run, and once the
// store has written the documents the client has subscribed. Answers go out in the order the flushes
// came, as the client matches them first in, first out. Owned by the client connection; Qt main
// thread only.
class ServerFlushHandler : public Tolvik::TransportReceiver
{
public:
    ServerFlushHandler(ServerToClientConnection& connection, std::shared_ptr<Tolvik::TransportManager> transport);
    ~ServerFlushHandler() override;

    void receiveData(int stream, const QByteArray& bundle) override;
    void processFlush(const MessageFlush& message);
    void sendFlushResponse(uint32_t flushId);

    // The flushes one connection has held while the store cannot write its documents; beyond that the
    // oldest is given up without an answer, which the client reads as its failure once a later one is
    // answered (or once the connection ends at the time limit below).
    static constexpr size_t kMaxHeldFlushes = 64;
    // How long a flush may be held for the store: past it the connection ends with the reason, which fails
    // every flush its client still waits for. 30 s unless changed (tests shorten it); any thread.
    static void setHeldFlushLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds heldFlushLimit();
    size_t heldFlushCount() const { return m_held.size(); }
    // How many flushes were given up since the store last wrote this connection's documents.
    size_t givenUpFlushCount() const { return m_givenUp; }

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
    // The store step of a round trip: at once while the store writes this connection's documents, else
    // held until it does. One wait on the store serves every held flush.
    Futures::Future<Futures::Unit> waitForStore(uint64_t sequence);
    void askStore(Futures::Future<Futures::Unit> answer);
    void storeAnswered(const Futures::Try<Futures::Unit>& answer);
    // The held-flush timer fired: ends the connection once the oldest held flush has waited the limit.
    void heldTimeLimitReached();
    void armHeldTimer();
    QList<QByteArray> coveredDocuments() const;

    ServerToClientConnection& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    // One array that takes no memory until a link's first flush (a deque takes a block at once); once used it
    // keeps its few slots, so that a flush costs no allocation.
    boost::container::devector<Pending> m_pending;
    uint64_t m_nextSequence = 0;
    // A flush held for the store, and since when.
    struct Held {
        Futures::Promise<Futures::Unit> promise;
        std::chrono::steady_clock::time_point since;
    };
    // The held flushes by sequence number, so that the oldest is the one given up.
    std::map<uint64_t, Held> m_held;
    // Made with the first held flush: most links never hold one, and a timer with its connection costs some
    // hundreds of bytes.
    std::unique_ptr<QTimer> m_heldTimer;
    // The documents the store was last asked about.
    QList<QByteArray> m_askedFor;
    size_t m_givenUp = 0;
    // Lives as long as this handler: the store drops a wait whose token has gone.
    std::shared_ptr<const int> m_waiterToken = std::make_shared<const int>(0);
};

} // namespace Korrin
