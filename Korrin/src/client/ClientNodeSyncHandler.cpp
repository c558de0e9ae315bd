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

void ClientNodeSyncHandler::processIncomingMessages(Ferrow::TimeStamp deadline)
{
    FERROW_ASSERT_MAIN_THREAD();
    for (;;) {
        std::shared_ptr<ClientNodeSyncAction> action;
        try {
            action = decodeNext();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ClientNodeSyncHandler::receiveData # %u # Caught exception %s",
                                 m_connection.connectionId(), e.what());
            // The rest of the data goes; what was decoded before the failure has been performed.
            dropReceived();
            m_connection.stopAfterError(QStringLiteral("Problem in node sync handler: %1").arg(QString::fromUtf8(e.what())));
            return;
        }
        if (!action)
            return;
        perform(action);
        if (Ferrow::TimeStamp::currentTime() > deadline)
            return;
    }
}

std::shared_ptr<ClientNodeSyncAction> ClientNodeSyncHandler::decodeNext()
{
    while (!m_reader) {
        if (m_received.empty())
            return nullptr;
        m_bundle = Brisko::BundleCore(m_received.front());
        m_received.pop_front();
        if (m_bundle.isEmpty())
            continue;
        m_reader.emplace(m_bundle, &m_connection.statistics(), m_connection.protocolVersion());
        // The previous type of the first message is 0.
        m_previousType = 0;
        m_index = 0;
    }
    auto decoded = m_factory.readAction(*m_reader, m_previousType, m_index++);
    m_previousType = static_cast<int>(decoded.type);
    // A finished bundle is let go before its last action runs, so that nothing reads as pending after it.
    if (m_reader->atEnd()) {
        m_reader.reset();
        m_bundle = Brisko::BundleCore();
    }
    return std::move(decoded.action);
}

void ClientNodeSyncHandler::perform(const std::shared_ptr<ClientNodeSyncAction>& action)
{
    try {
        // A document-sync action is dropped while no replica is selected.
        if (action->kind() == ClientNodeSyncAction::DocumentSelect)
            action->performDocumentSelect(*this);
        else if (const auto replica = documentConnection(m_activeWireId))
            replica->receiveAction(action);
    } catch (const std::exception& e) {
        Ferrow::Trace::error("ClientNodeSyncHandler::receiveData # Caught exception %s", e.what());
    }
}

void ClientNodeSyncHandler::dropReceived()
{
    m_received.clear();
    m_reader.reset();
    m_bundle = Brisko::BundleCore();
}

void ClientNodeSyncHandler::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    dropReceived();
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
