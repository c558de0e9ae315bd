#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"

#include "ferrow/TimeStamp.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;
class DocumentConnectionInternal;
class MessageDocumentConnectionActive;

// The client's end of the node-sync stream of one connection: collects the received bundles, decodes
// each into actions before it performs any, and performs them in arrival order within the caller's
// deadline. A bundle that cannot be decoded stops the connection; what was decoded before it is still
// performed. Created on the first successful handshake. Main thread only.
class ClientNodeSyncHandler : public Tolvik::TransportReceiver
{
public:
    ClientNodeSyncHandler(ClientToServerConnectionInternal& connection, std::shared_ptr<Tolvik::TransportManager> transport);
    ~ClientNodeSyncHandler() override;

    // Throws std::invalid_argument for any stream but the node-sync one.
    void receiveData(int stream, const QByteArray& bundle) override;
    void processIncomingMessages(Ferrow::TimeStamp deadline);
    // True while decoded actions wait for the next pass.
    bool hasPendingActions() const { return !m_actions.empty(); }
    // Closes every registered replica and forgets them all; the handler takes new replicas afterwards.
    void close();
    // Asks every replica to release the attribute locks it has held too long, at one time stamp.
    void releaseOldLocks();

    // Routes the node-sync traffic of the wire id to the replica and gives the replica its wire id.
    void addDocumentConnection(uint32_t wireId, const std::shared_ptr<DocumentConnectionInternal>& replica);
    void dropDocumentConnection(uint32_t wireId);
    std::shared_ptr<DocumentConnectionInternal> documentConnection(uint32_t wireId) const;
    void processDocumentConnectionActive(const MessageDocumentConnectionActive& message);
    // The wire id of the document that the following node-sync messages concern; 0 for none.
    uint32_t activeWireId() const { return m_activeWireId; }
    ClientToServerConnectionInternal& connection() { return m_connection; }

private:
    void decodeReceived();
    void performUntil(Ferrow::TimeStamp deadline);

    ClientToServerConnectionInternal& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    ActionFactoryT<ClientNodeSyncAction> m_factory;
    std::vector<QByteArray> m_received;
    std::deque<std::shared_ptr<ClientNodeSyncAction>> m_actions;
    uint32_t m_activeWireId = 0;
    std::map<uint32_t, std::weak_ptr<DocumentConnectionInternal>> m_replicas;
    // Set when a bundle could not be decoded; the connection stops once the actions before it are performed.
    QString m_stopText;
};

} // namespace Korrin
