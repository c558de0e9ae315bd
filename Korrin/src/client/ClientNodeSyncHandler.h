#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/MessageReader.h"

#include "brisko/BundleCore.h"

#include "ferrow/TimeStamp.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>

#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;
class DocumentConnectionInternal;
class MessageDocumentConnectionActive;

// The client's end of the node-sync stream of one connection: collects the received bundles and, within
// the caller's deadline, decodes their messages in arrival order, performing each as soon as it is decoded,
// so that a large backlog is never held decoded. A message that cannot be decoded stops the connection;
// what came before it has been performed. Created on the first successful handshake. Main thread only.
class ClientNodeSyncHandler : public Tolvik::TransportReceiver
{
public:
    ClientNodeSyncHandler(ClientToServerConnectionInternal& connection, std::shared_ptr<Tolvik::TransportManager> transport);
    ~ClientNodeSyncHandler() override;

    // Throws std::invalid_argument for any stream but the node-sync one.
    void receiveData(int stream, const QByteArray& bundle) override;
    void processIncomingMessages(Ferrow::TimeStamp deadline);
    // True while received messages wait for the next pass.
    bool hasPendingActions() const { return m_reader || !m_received.empty(); }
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
    // The next message of the received bundles as an action, or null when none is left; throws what the
    // factory throws.
    std::shared_ptr<ClientNodeSyncAction> decodeNext();
    void perform(const std::shared_ptr<ClientNodeSyncAction>& action);
    void dropReceived();

    ClientToServerConnectionInternal& m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    ActionFactoryT<ClientNodeSyncAction> m_factory;
    // Bundles not yet begun, then the one being read with its reader and the last identifier read from it.
    std::deque<QByteArray> m_received;
    Brisko::BundleCore m_bundle;
    std::optional<MessageReader> m_reader;
    int m_previousType = 0;
    int m_index = 0;
    uint32_t m_activeWireId = 0;
    std::map<uint32_t, std::weak_ptr<DocumentConnectionInternal>> m_replicas;
};

} // namespace Korrin
