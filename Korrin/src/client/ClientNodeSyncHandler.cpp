#include "client/ClientNodeSyncHandler.h"

#include "client/ClientNodeSyncActions_p.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageReader.h"

#include "brisko/BundleCore.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Korrin {

ClientNodeSyncHandler::ClientNodeSyncHandler(ClientToServerConnectionInternal& connection,
                                             std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection)
    , m_transport(std::move(transport))
{
    registerClientNodeSyncActions(m_factory);
    m_transport->setReceiver(STREAM_NODE_SYNC, this);
}

ClientNodeSyncHandler::~ClientNodeSyncHandler()
{
    if (m_transport->receiver(STREAM_NODE_SYNC) == this)
        m_transport->setReceiver(STREAM_NODE_SYNC, nullptr);
}

void ClientNodeSyncHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (stream != STREAM_NODE_SYNC)
        throw std::invalid_argument("ClientNodeSyncHandler::receiveData # Wrong stream index");
    m_received.push_back(bundle);
}

void ClientNodeSyncHandler::decodeReceived()
{
    std::vector<QByteArray> bundles;
    bundles.swap(m_received);
    for (const QByteArray& bundle : bundles) {
        const Brisko::BundleCore core(bundle);
        MessageReader reader(core, &m_connection.statistics(), m_connection.protocolVersion());
        std::vector<std::shared_ptr<ClientNodeSyncAction>> decoded;
        try {
            m_factory.addActionsToList(decoded, reader, 0);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ClientNodeSyncHandler::receiveData # %u # Caught exception %s",
                                 m_connection.connectionId(), e.what());
            // The rest of the data goes; what was decoded before the failure is performed before the stop.
            m_actions.insert(m_actions.end(), decoded.begin(), decoded.end());
            m_stopText = QStringLiteral("Problem in node sync handler: %1").arg(QString::fromUtf8(e.what()));
            return;
        }
        m_actions.insert(m_actions.end(), decoded.begin(), decoded.end());
    }
}

void ClientNodeSyncHandler::processIncomingMessages(Ferrow::TimeStamp deadline)
{
    FERROW_ASSERT_MAIN_THREAD();
    decodeReceived();
    if (!m_stopText.isEmpty()) {
        // Stopping fails what is still waiting for an answer, so the answers decoded first go first.
        performUntil(Ferrow::TimeStamp::fromRaw(INT64_MAX));
        const QString text = std::exchange(m_stopText, QString());
        m_connection.stopAfterError(text);
        return;
    }
    performUntil(deadline);
}

void ClientNodeSyncHandler::performUntil(Ferrow::TimeStamp deadline)
{
    while (!m_actions.empty()) {
        const std::shared_ptr<ClientNodeSyncAction> action = std::move(m_actions.front());
        m_actions.pop_front();
        try {
            // A document-sync action is dropped while no replica is selected.
            if (action->kind() == ClientNodeSyncAction::DocumentSelect)
                action->performDocumentSelect(*this);
            else if (const auto replica = documentConnection(m_activeWireId))
                replica->receiveAction(action);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ClientNodeSyncHandler::receiveData # Caught exception %s", e.what());
        }
        if (Ferrow::TimeStamp::currentTime() > deadline)
            return;
    }
}

void ClientNodeSyncHandler::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_received.clear();
    m_actions.clear();
    m_stopText.clear();
    // A replica's close drops itself from this map: walk a copy.
    const auto replicas = std::exchange(m_replicas, {});
    for (const auto& [wireId, weak] : replicas) {
        if (const std::shared_ptr<DocumentConnectionInternal> replica = weak.lock())
            replica->close();
    }
    m_replicas.clear();
    m_activeWireId = 0;
}

void ClientNodeSyncHandler::releaseOldLocks()
{
    FERROW_ASSERT_MAIN_THREAD();
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    for (const auto& [wireId, weak] : m_replicas) {
        if (const std::shared_ptr<DocumentConnectionInternal> replica = weak.lock())
            replica->releaseOldLocks(now);
    }
}

void ClientNodeSyncHandler::addDocumentConnection(uint32_t wireId, const std::shared_ptr<DocumentConnectionInternal>& replica)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto existing = documentConnection(wireId);
    if (existing && existing != replica) {
        Ferrow::Trace::fatal("ClientNodeSyncHandler::addDocumentConnection # Already has a connection");
        return;
    }
    m_replicas[wireId] = replica;
    replica->setDocumentWireId(wireId);
}

void ClientNodeSyncHandler::dropDocumentConnection(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_replicas.erase(wireId) && m_activeWireId == wireId)
        m_activeWireId = 0;
}

std::shared_ptr<DocumentConnectionInternal> ClientNodeSyncHandler::documentConnection(uint32_t wireId) const
{
    const auto it = m_replicas.find(wireId);
    return it == m_replicas.end() ? nullptr : it->second.lock();
}

void ClientNodeSyncHandler::processDocumentConnectionActive(const MessageDocumentConnectionActive& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A wire id without a mapped replica selects none.
    m_activeWireId = documentConnection(message.documentWireId) ? message.documentWireId : 0;
}

} // namespace Korrin
