#pragma once

#include "protocol/MessageFlushResponse.h"

#include "futures/Future.h"
#include "futures/Promise.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;

// The client side of the flush exchange on stream 10: a request completes only after the server has
// answered it and every node-sync message received before the answer has been applied.
// Main thread only; owned by the connection core.
class ClientFlushHandler : public Tolvik::TransportReceiver
{
public:
    ClientFlushHandler(ClientToServerConnectionInternal& connection, std::shared_ptr<Tolvik::TransportManager> transport);
    ~ClientFlushHandler() override;

    Futures::Future<Futures::Unit> sendFlush();
    void receiveData(int stream, const QByteArray& bundle) override;
    void processIncomingMessages();
    void processFlushResponse(const MessageFlushResponse& response);
    // Fails every pending request with the text; the connection calls it when it has failed for good.
    void failPendingRequests(const QString& text);

    size_t pendingCount() const { return m_pending.size(); }

private:
    ClientToServerConnectionInternal& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    int32_t m_nextFlushId = 0;
    std::deque<std::pair<int32_t, Futures::Promise<Futures::Unit>>> m_pending;
    std::vector<MessageFlushResponse> m_received;
};

} // namespace Korrin
