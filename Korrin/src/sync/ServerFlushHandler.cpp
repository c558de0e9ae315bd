#include "sync/ServerFlushHandler.h"

#include "core/MainThreadExecutor.h"
#include "documents/DocumentStorage.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageFlushResponse.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "sync/SyncServerHost.h"
#include "sql/SqlConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"

#include "brisko/BundleCore.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "tolvik/TransportManager.h"

#include <stdexcept>

namespace Korrin {

namespace {

constexpr int kFlushStream = 10;

// Completes once the executor has run the step queued on it; a missing executor is skipped.
Futures::Future<Futures::Unit> hop(Futures::Future<Futures::Unit> previous, Futures::Executor* executor)
{
    if (!executor)
        return previous;
    return std::move(previous).via(executor).thenValue([](Futures::Unit) {});
}

} // namespace

ServerFlushHandler::ServerFlushHandler(ServerToClientConnection& connection,
                                       std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection), m_transport(std::move(transport))
{
    if (m_transport) {
        m_transport->setPreventStarvation(kFlushStream, false);
        m_transport->setReceiver(kFlushStream, this);
    }
}

ServerFlushHandler::~ServerFlushHandler()
{
    if (m_transport && m_transport->receiver(kFlushStream) == this)
        m_transport->setReceiver(kFlushStream, nullptr);
}

void ServerFlushHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (stream != kFlushStream)
        throw std::invalid_argument("ServerFlushHandler::receiveData # Wrong stream index");
    const Brisko::BundleCore core(bundle);
    MessageReader reader(core, &m_connection.statistics(), m_connection.protocolVersion());
    while (!reader.atEnd()) {
        if (reader.readMessageType() != MESSAGE_FLUSH)
            throw std::invalid_argument("ServerFlushHandler::receiveData # Unknown message");
        MessageFlush message;
        message.read(reader);
        processFlush(message);
    }
}

void ServerFlushHandler::processFlush(const MessageFlush& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    if (!server)
        throw std::runtime_error("ServerFlushHandler::processFlush # Server not found");
    Futures::Executor* mainThread = server->mainThreadExecutor().get();
    Futures::Future<Futures::Unit> chain = hop(Futures::makeFuture(), server->backgroundExecutor().get());
    chain = hop(std::move(chain), mainThread);
    // While the document store cannot write (a full disk), the answer waits until it writes again.
    chain = std::move(chain).thenValue([weakServer = std::weak_ptr<SyncServerHost>(server)](Futures::Unit) {
        const std::shared_ptr<SyncServerHost> host = weakServer.lock();
        const std::shared_ptr<DocumentStorage> storage = host ? host->storage() : nullptr;
        return storage ? storage->whenWritable() : Futures::makeFuture();
    });
    chain = hop(std::move(chain), server->sqlConnection().get());
    std::weak_ptr<ServerToClientConnection> weakConnection = m_connection.weak_from_this();
    const uint64_t sequence = m_nextSequence++;
    m_pending.push_back({sequence, static_cast<uint32_t>(message.flushId)});
    // A failed hop ends the round trip without an answer, so the flushes behind it are not held up.
    std::move(chain).via(mainThread).thenTry([weakConnection, sequence](Futures::Try<Futures::Unit> done) {
        const auto connection = weakConnection.lock();
        if (connection && connection->flushHandler())
            connection->flushHandler()->roundTripEnded(sequence, done.hasValue());
    });
}

void ServerFlushHandler::roundTripEnded(uint64_t sequence, bool answer)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The queue holds consecutive sequence numbers from its head on.
    if (m_pending.empty() || sequence < m_pending.front().sequence)
        return;
    const uint64_t index = sequence - m_pending.front().sequence;
    if (index >= m_pending.size())
        return;
    m_pending[index].done = true;
    m_pending[index].answer = answer;
    while (!m_pending.empty() && m_pending.front().done) {
        const Pending head = m_pending.front();
        m_pending.pop_front();
        if (head.answer)
            sendFlushResponse(head.flushId);
    }
}

void ServerFlushHandler::sendFlushResponse(uint32_t flushId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Node-sync output of this pass goes out first, so that the answer follows everything sent before it.
    if (const std::shared_ptr<ServerNodeSyncHandler>& nodeSync = m_connection.nodeSyncHandler())
        nodeSync->flushPending();
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, &m_connection.statistics(), m_connection.protocolVersion());
    MessageFlushResponse response;
    response.flushId = static_cast<int32_t>(flushId);
    response.write(writer);
    if (m_transport)
        m_transport->send(kFlushStream, bundle.bytes());
}

} // namespace Korrin
