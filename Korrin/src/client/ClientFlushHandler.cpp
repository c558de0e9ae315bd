#include "client/ClientFlushHandler.h"

#include "client/ClientToServerConnectionInternal.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageReader.h"

#include "brisko/BundleCore.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

#include <stdexcept>

namespace Korrin {

ClientFlushHandler::ClientFlushHandler(ClientToServerConnectionInternal& connection,
                                       std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection)
    , m_transport(std::move(transport))
{
    // A flush must not overtake what was sent before it on the other streams.
    m_transport->setPreventStarvation(STREAM_FLUSH, false);
    m_transport->setReceiver(STREAM_FLUSH, this);
}

ClientFlushHandler::~ClientFlushHandler()
{
    if (m_transport->receiver(STREAM_FLUSH) == this)
        m_transport->setReceiver(STREAM_FLUSH, nullptr);
}

Futures::Future<Futures::Unit> ClientFlushHandler::sendFlush()
{
    FERROW_ASSERT_MAIN_THREAD();
    const int32_t id = m_nextFlushId++;
    Futures::Promise<Futures::Unit> promise;
    Futures::Future<Futures::Unit> future = promise.getFuture();
    m_pending.emplace_back(id, std::move(promise));
    m_connection.addMessageToOutgoingQueue(STREAM_FLUSH, std::make_shared<MessageFlush>(id));
    return future;
}

void ClientFlushHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A broken answer ends the connection here rather than in the transport, so that the connection
    // reports why and fails its pending flushes.
    try {
        if (stream != STREAM_FLUSH)
            throw std::invalid_argument("ClientFlushHandler::receiveData # Wrong stream index");
        const Brisko::BundleCore core(bundle);
        MessageReader reader(core, &m_connection.statistics(), m_connection.protocolVersion());
        while (!reader.atEnd()) {
            if (reader.readMessageType() != MESSAGE_FLUSH_RESPONSE)
                throw std::invalid_argument("ClientFlushHandler::receiveData # Unknown message");
            MessageFlushResponse response;
            response.read(reader);
            m_received.push_back(response);
        }
    } catch (const std::exception& e) {
        Ferrow::Trace::error("ClientFlushHandler::receiveData # %u # Caught exception %s", m_connection.connectionId(),
                             e.what());
        m_connection.stopAfterError(QStringLiteral("Problem in flush handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClientFlushHandler::processIncomingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Taken out first: a refused response is not matched again, and the ones behind it are dropped with
    // the connection that the refusal stops.
    std::vector<MessageFlushResponse> received;
    received.swap(m_received);
    try {
        for (const MessageFlushResponse& response : received)
            processFlushResponse(response);
    } catch (const std::exception& e) {
        Ferrow::Trace::error("ClientFlushHandler::processIncomingMessages # %s", e.what());
        m_connection.stopAfterError(QStringLiteral("Problem in flush handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClientFlushHandler::processFlushResponse(const MessageFlushResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    const uint32_t answered = static_cast<uint32_t>(response.flushId);
    while (!m_pending.empty()) {
        auto& [id, promise] = m_pending.front();
        const uint32_t oldest = static_cast<uint32_t>(id);
        if (oldest < answered) {
            promise.setException(std::runtime_error("Flush response not received"));
            m_pending.pop_front();
            continue;
        }
        if (oldest == answered) {
            promise.setValue(Futures::Unit());
            m_pending.pop_front();
            return;
        }
        throw std::runtime_error("Unknown flush response");
    }
}

void ClientFlushHandler::failPendingRequests(const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto pending = std::move(m_pending);
    m_pending.clear();
    m_received.clear();
    for (auto& [id, promise] : pending)
        promise.setException(std::runtime_error(text.toStdString()));
}

} // namespace Korrin
