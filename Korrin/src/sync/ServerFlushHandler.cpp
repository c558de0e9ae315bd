/*
 * Takes each flush request through a chain of futures and answers it when the chain has come back
 * to the main thread. processFlush numbers the request and builds the chain, waitForStore either
 * lets it pass or parks it in m_held, and roundTripEnded sends the answers that have become due.
 * storeAnswered releases the parked flushes together, while a single timer, set for the oldest of
 * them, bounds the wait. Steps that run later hold the connection weakly and look the handler up
 * again, since both may be gone by then. m_pending keeps the order of answers and m_held the
 * flushes waiting for the store, both by the same sequence number.
 */
#include "sync/ServerFlushHandler.h"

#include "core/MainThreadExecutor.h"
#include "documents/DocumentStorage.h"
#include "documents/ServerDocument.h"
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
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace Korrin {

namespace {

constexpr int kFlushStream = 10;
// These texts only mark a round trip as failed: its last step looks at whether there is a value,
// so they do not reach the client.
constexpr const char* kConnectionGone = "The connection has gone";
constexpr const char* kGivenUp = "Too many flush requests held";
constexpr const char* kStoreStopped = "The store stopped";
constexpr const char* kTimedOut = "The store did not write the documents in time";

// Shared by all connections of the process, and atomic because it may be set from any thread.
std::atomic<int64_t> s_heldFlushLimitMs{30000};

// Completes once the executor has run the step queued on it; a missing executor is skipped.
Futures::Future<Futures::Unit> hop(Futures::Future<Futures::Unit> previous, Futures::Executor* executor)
{
    // A null executor adds no step, so the chain simply goes on where it was.
    if (!executor)
        return previous;
    return std::move(previous).via(executor).thenValue([](Futures::Unit) {});
}

} // namespace

// Registers this handler as the receiver of the flush stream. A null transport is allowed: nothing
// is then received through it, and sendFlushResponse sends nothing.
ServerFlushHandler::ServerFlushHandler(ServerToClientConnection& connection,
                                       std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection), m_transport(std::move(transport))
{
    if (m_transport) {
        m_transport->setPreventStarvation(kFlushStream, false);
        m_transport->setReceiver(kFlushStream, this);
    }
}

// A timer already running is not set anew. A longer limit is noticed when it fires, as
// heldTimeLimitReached compares again; a shorter one counts from the next time the timer is armed.
void ServerFlushHandler::setHeldFlushLimit(std::chrono::milliseconds limit)
{
    s_heldFlushLimitMs.store(limit.count());
}

std::chrono::milliseconds ServerFlushHandler::heldFlushLimit()
{
    return std::chrono::milliseconds(s_heldFlushLimitMs.load());
}

ServerFlushHandler::~ServerFlushHandler()
{
    // Another handler may have taken over the stream meanwhile, and its registration must stay.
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
    // One bundle may hold several flushes, and they get their sequence numbers in the order read.
    // A message of another type throws, but flushes read before it are already under way.
    while (!reader.atEnd()) {
        if (reader.readMessageType() != MESSAGE_FLUSH)
            throw std::invalid_argument("ServerFlushHandler::receiveData # Unknown message");
        MessageFlush message;
        message.read(reader);
        processFlush(message);
    }
}

// Builds the round trip: background pool, main thread, store, SQL thread, and back to the main
// thread. Each hop queues behind the work already waiting on its executor, so its completion shows
// that this earlier work has been taken up. Throws when the connection has no server.
void ServerFlushHandler::processFlush(const MessageFlush& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    if (!server)
        throw std::runtime_error("ServerFlushHandler::processFlush # Server not found");
    Futures::Executor* mainThread = server->mainThreadExecutor().get();
    Futures::Future<Futures::Unit> chain = hop(Futures::makeFuture(), server->backgroundExecutor().get());
    chain = hop(std::move(chain), mainThread);
    std::weak_ptr<ServerToClientConnection> weakConnection = m_connection.weak_from_this();
    const uint64_t sequence = m_nextSequence++;
    // Runs after the earlier hops, when the connection may have gone. The error then skips the
    // remaining value steps and arrives in thenTry below, which finds no connection either and
    // does nothing.
    chain = std::move(chain).thenValue([weakConnection, sequence](Futures::Unit) {
        const auto connection = weakConnection.lock();
        if (!connection || !connection->flushHandler())
            return Futures::makeFuture<Futures::Unit>(std::runtime_error(kConnectionGone));
        return connection->flushHandler()->waitForStore(sequence);
    });
    chain = hop(std::move(chain), server->sqlConnection().get());
    // Queued before the final step is attached, because roundTripEnded ignores a sequence it does
    // not find in m_pending. The id is kept unsigned and cast back for the answer: -1 is held as
    // 4294967295 and goes out as -1 again.
    m_pending.push_back({sequence, static_cast<uint32_t>(message.flushId)});
    // A failed hop ends the round trip without an answer, so the flushes behind it are not held up.
    std::move(chain).via(mainThread).thenTry([weakConnection, sequence](Futures::Try<Futures::Unit> done) {
        const auto connection = weakConnection.lock();
        if (connection && connection->flushHandler())
            connection->flushHandler()->roundTripEnded(sequence, done.hasValue());
    });
}

Futures::Future<Futures::Unit> ServerFlushHandler::waitForStore(uint64_t sequence)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Only the first held flush asks the store. Without a storage there is nothing to wait for,
    // and an answer that is ready, even a failed one, is passed on without holding the flush.
    if (m_held.empty()) {
        const std::shared_ptr<SyncServerHost> server = m_connection.server();
        const std::shared_ptr<DocumentStorage> storage = server ? server->storage() : nullptr;
        if (!storage)
            return Futures::makeFuture();
        m_askedFor = coveredDocuments();
        Futures::Future<Futures::Unit> answer = storage->whenWritable(m_askedFor, m_waiterToken);
        if (answer.isReady())
            return answer;
        askStore(std::move(answer));
    }
    // Answers go out in order, so a flush behind a held one is held with it.
    Held& held = m_held[sequence];
    held.since = std::chrono::steady_clock::now();
    Futures::Future<Futures::Unit> released = held.promise.getFuture();
    // A running timer already counts for an older flush and must not be pushed back by a newer
    // one.
    if (!m_heldTimer || !m_heldTimer->isActive())
        armHeldTimer();
    // The 65th held flush gives up the one with the lowest sequence number, leaving 64. Its round
    // trip ends as failed, so roundTripEnded removes it without an answer. The warning is logged
    // for the first of a run only, while m_givenUp counts on.
    if (m_held.size() > kMaxHeldFlushes) {
        m_held.begin()->second.promise.setException(std::runtime_error(kGivenUp));
        m_held.erase(m_held.begin());
        if (m_givenUp++ == 0)
            Ferrow::Trace::warning("ServerFlushHandler # Connection %u holds %d flush requests while the store cannot "
                                   "write its documents; older ones are given up unanswered",
                                   m_connection.connectionId(), int(kMaxHeldFlushes));
    }
    return released;
}

// Brings the store's answer back to the main thread, where m_held may be touched. The weak pointer
// keeps a long wait from holding the connection alive.
void ServerFlushHandler::askStore(Futures::Future<Futures::Unit> answer)
{
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    if (!server)
        return;
    std::move(answer).via(server->mainThreadExecutor().get())
        .thenTry([weakConnection = m_connection.weak_from_this()](Futures::Try<Futures::Unit> done) {
            const auto connection = weakConnection.lock();
            if (connection && connection->flushHandler())
                connection->flushHandler()->storeAnswered(done);
        });
}

void ServerFlushHandler::storeAnswered(const Futures::Try<Futures::Unit>& answer)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    const std::shared_ptr<DocumentStorage> storage = server ? server->storage() : nullptr;
    // A document subscribed since the question is asked about before the held flushes go on.
    const QList<QByteArray> covered = coveredDocuments();
    // True also when documents have been dropped since: only a new one matters. Asked about A and
    // B, a connection now covering A alone goes on, while one covering A and C asks again about A
    // and C and keeps its flushes held.
    const bool sameDocuments = std::all_of(covered.begin(), covered.end(),
                                           [this](const QByteArray& id) { return m_askedFor.contains(id); });
    if (answer.hasValue() && storage && !sameDocuments) {
        m_askedFor = covered;
        Futures::Future<Futures::Unit> again = storage->whenWritable(m_askedFor, m_waiterToken);
        if (!again.isReady()) {
            askStore(std::move(again));
            return;
        }
    }
    if (m_heldTimer)
        m_heldTimer->stop();
    // m_held is emptied before any promise is set, so that a flush reaching waitForStore from then
    // on starts a new question rather than joining a wait that is over. The map releases the
    // flushes in order of arrival.
    std::map<uint64_t, Held> held = std::exchange(m_held, {});
    if (m_givenUp > 0)
        Ferrow::Trace::info("ServerFlushHandler # Connection %u: %d flush requests were given up while the store "
                            "could not write its documents",
                            m_connection.connectionId(), int(m_givenUp));
    m_givenUp = 0;
    // A store that stopped first answers nothing: no answer may claim a write.
    for (auto& [sequence, flush] : held) {
        if (answer.hasValue())
            flush.promise.setValue(Futures::Unit());
        else
            flush.promise.setException(std::runtime_error(kStoreStopped));
    }
}

// Sets the timer to what is left of the limit for the oldest held flush: after 12000 ms of a 30000
// ms limit it is 18000 ms, and past the limit it is 0. Rounding down to whole milliseconds can
// make it fire slightly early, in which case heldTimeLimitReached arms it again.
void ServerFlushHandler::armHeldTimer()
{
    if (m_held.empty())
        return;
    const auto waited = std::chrono::steady_clock::now() - m_held.begin()->second.since;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(heldFlushLimit() - waited);
    if (!m_heldTimer) {
        m_heldTimer = std::make_unique<QTimer>();
        m_heldTimer->setSingleShot(true);
        m_heldTimer->setTimerType(Qt::PreciseTimer);
        // The handler owns the timer, so the captured pointer cannot outlive it.
        QObject::connect(m_heldTimer.get(), &QTimer::timeout, [this] { heldTimeLimitReached(); });
    }
    m_heldTimer->start(int(std::max<int64_t>(left.count(), 0)));
}

void ServerFlushHandler::heldTimeLimitReached()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_held.empty())
        return;
    // The oldest may have been given up since the timer started: then the next one sets the time.
    const auto waited = std::chrono::steady_clock::now() - m_held.begin()->second.since;
    if (waited < heldFlushLimit()) {
        armHeldTimer();
        return;
    }
    // The protocol has no failed answer to a flush: ending the connection with the reason is what fails
    // its client's waiting flushes, rather than leaving them unanswered for as long as the store fails.
    const size_t count = m_held.size() + m_givenUp;
    std::map<uint64_t, Held> held = std::exchange(m_held, {});
    m_givenUp = 0;
    for (auto& [sequence, flush] : held)
        flush.promise.setException(std::runtime_error(kTimedOut));
    const double seconds = double(heldFlushLimit().count()) / 1000;
    m_connection.stopAfterError(
        QStringLiteral("The store could not write this connection's documents for %1 s; its %2 waiting flush "
                       "requests fail")
            .arg(seconds)
            .arg(count));
}

// Lists what a flush has to see written: the documents subscribed at this moment and the client
// state document, if there is one. The result changes with subscriptions, hence the comparison in
// storeAnswered.
QList<QByteArray> ServerFlushHandler::coveredDocuments() const
{
    QList<QByteArray> ids;
    for (const auto& [wireId, item] : m_connection.documents().itemsByWireId())
        ids.append(item->documentId);
    if (const std::shared_ptr<ServerDocument>& clientState = m_connection.clientStateDocument())
        ids.append(clientState->id());
    return ids;
}

// Marks one flush as finished and answers from the head as far as finished ones reach. With 5, 6
// and 7 queued, 6 ending first gets index 1 and waits; when 5 ends, 5 and 6 are answered in turn
// and 7 stays. A flush that failed leaves the queue silently.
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
        // Copied, because pop_front destroys the entry before its id is used.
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
