/*
 * Opens in-process client connections to the server and shares them between requests that have the
 * same token hash and remote address. connect answers from a live owner, joins an attempt in
 * progress or starts a new one. An attempt waits in m_connections and m_pendingConnections until
 * the connection is up and its document list has arrived; then its owner is entered in m_owners
 * and the promise is fulfilled. A failed list request or a permanent connection failure clears the
 * attempt and fails its promise. m_owners holds weak references, so callers keep an owner alive,
 * and update has to run repeatedly for messages to move.
 */
#include "Calloway/registry/RestapiConnectionManager.h"

#include "Calloway/rest/RestapiError.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/Documents.h"
#include "core/MainThreadExecutor.h"
#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ostrel/Node.h"
#include "quillon/documents/ClientState.h"
#include "quillon/documents/RegisterTypes.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/migrations/BreviaMigrations.h"
#include "quillon/serverindex/ServerIndex.h"
#include "server/KorrinServer.h"
#include "sql/DBMigrationList.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QEventLoop>
#include <QHash>
#include <QTimer>

namespace Calloway {

namespace {

// A promise can be fulfilled once, so a failure that arrives after another outcome is dropped.
// Requests sharing the promise receive the same error.
void failPromise(const std::shared_ptr<Futures::SharedPromise<std::shared_ptr<ConnectionOwner>>>& promise,
                 const QString& message)
{
    if (!promise->isFulfilled())
        promise->setException(RestapiError(message, GCI_INTERNAL_SERVER_ERROR));
}

} // namespace

std::size_t RestapiConnectionManager::CacheHash::operator()(const CacheKey& key) const
{
    // Both parts of the key enter the hash: part hashes of 6 and 3 give 5. Different keys may
    // collide, which costs lookup time but cannot mix up connections, because the map still
    // compares the keys themselves.
    return std::size_t(qHash(key.tokenHash.text(), 0) ^ qHash(key.remoteAddr, 0));
}

RestapiConnectionManager::RestapiConnectionManager(Korrin::KorrinServer& server)
    : m_server(server)
    , m_listenerNode(std::make_unique<Ostrel::Node>())
{
    // The client's module versions are derived from the server's own migration list, so a new
    // migration there reaches this side without a second list to maintain.
    const QMap<QByteArray, uint32_t> versions =
        Korrin::migrationsToModuleVersions(Quillon::breviaServerMigrationsPsql(QString()));
    m_connectionManager = std::make_shared<Korrin::ConnectionManager>(m_server.assetStorage(), versions);
    // Only asset metadata travels over these connections; files are read from the server's store.
    m_connectionManager->setSyncAssetData(false);
    // Types and element factories are set up here, before connect can open the first connection
    // that needs them.
    Quillon::registerTypes(m_connectionManager->typeRegistry());
    m_connectionManager->setElementFactory(Quillon::SharedCanvas::documentType(),
                                           Quillon::SharedCanvas::elementFactory());
    m_connectionManager->setElementFactory(Quillon::ClientState::documentType(),
                                           Quillon::ClientState::elementFactory());
    m_connectionManager->setElementFactory(Quillon::ServerIndex::documentType(),
                                           Quillon::ServerIndex::elementFactory());
}

RestapiConnectionManager::~RestapiConnectionManager()
{
    // No handler may run while the maps go.
    m_listenerNode.reset();
}

Futures::Future<std::shared_ptr<ConnectionOwner>> RestapiConnectionManager::connect(const Korrin::PlainUserToken& token,
                                                                                    const QByteArray& remoteAddr)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The address is part of the key: one token used from two addresses gets two connections, each
    // presenting its own peer address to the server.
    const CacheKey key{token.token.tokenHash, remoteAddr};
    if (const auto found = m_owners.find(key); found != m_owners.end()) {
        const std::shared_ptr<ConnectionOwner> owner = found->second.lock();
        if (owner && owner->connection() && owner->connection()->state() == Korrin::Connected)
            return Futures::makeFuture(owner);
        // The stale entry has to go, because emplace in onDocumentsListed does not overwrite. A
        // dead entry left here would hide the new owner, and later calls would keep opening
        // connections.
        m_owners.erase(found);
    }
    // Requests that arrive during an attempt share it: three calls before the document list is in
    // open one connection and receive the same owner.
    if (const auto pending = m_pendingConnections.find(key); pending != m_pendingConnections.end())
        return pending->second->getFuture();

    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("restapi-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("restapi-server"));
    // Set before the server receives its end, so the caller's address is in place when the server
    // first sees the transport.
    serverEnd->setPeerAddress(remoteAddr);
    clientEnd->setPeer(serverEnd);
    m_server.connectTransport(serverEnd);
    std::shared_ptr<Korrin::ClientToServerConnection> connection =
        m_connectionManager->openConnection(clientEnd, false, false, token.plainToken);
    // Nothing has been entered in the maps yet, so a refused attempt leaves no entry behind and
    // the next call starts afresh.
    if (!connection)
        return Futures::makeFuture<std::shared_ptr<ConnectionOwner>>(
            RestapiError(QStringLiteral("Can't open a connection with auth token"), GCI_INTERNAL_SERVER_ERROR));

    // This strong reference holds the connection while it is being established, until the owner
    // takes it over.
    m_connections.emplace(key, connection);
    auto promise = std::make_shared<SharedOwnerPromise>();
    m_pendingConnections.emplace(key, promise);

    // The raw pointer identifies the connection, and the weak one tells whether it still exists. A
    // strong reference captured in the connection's own listeners would form a cycle and keep it
    // alive.
    Korrin::ClientToServerConnection* raw = connection.get();
    const std::weak_ptr<Korrin::ClientToServerConnection> weak = connection;
    connection->eventAddListener("connected", m_listenerNode.get(), Ostrel::Node::SYNCHRONOUS,
                                 [this, key, raw](const Ferrow::BinaryData&) { onConnected(key, raw); });
    connection->eventAddListener("state-changed", m_listenerNode.get(), Ostrel::Node::SYNCHRONOUS,
                                 [this, key, raw, weak](const Ferrow::BinaryData&) { onStateChanged(key, raw, weak); });
    return m_pendingConnections.at(key)->getFuture();
}

// Without repeated calls the futures returned by connect stay pending. drain calls this from a
// timer because it holds up its caller until it is done.
void RestapiConnectionManager::update()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connectionManager->update();
}

// Returns true when the flushes succeed within the limit, and also when there is nothing to flush.
// Attempts still being established are not waited for, since they have no entry in m_owners yet.
bool RestapiConnectionManager::drain(std::chrono::milliseconds limit)
{
    FERROW_ASSERT_MAIN_THREAD();
    struct Waiting {
        QEventLoop loop;
        size_t left = 0;
        bool failed = false;
    };
    const auto waiting = std::make_shared<Waiting>();
    // The continuations hold the state weakly: an answer that comes after the deadline finds it
    // gone and returns, instead of touching a loop that has been destroyed.
    const std::weak_ptr<Waiting> weak = waiting;
    for (const auto& entry : m_owners) {
        const std::shared_ptr<ConnectionOwner> owner = entry.second.lock();
        const std::shared_ptr<Korrin::ClientToServerConnection> connection = owner ? owner->connection() : nullptr;
        if (!connection || connection->state() != Korrin::Connected)
            continue;
        // Counted before the flush is sent, since its continuation may run at once. Counting
        // afterwards would let the unsigned counter wrap below zero.
        ++waiting->left;
        // Sent behind every commit the connection queued before: answered once the server has applied them.
        connection->flush().thenTry([weak](const Futures::Try<Futures::Unit>& answered) {
            const std::shared_ptr<Waiting> state = weak.lock();
            if (!state)
                return;
            // One failed flush makes the result false, but the others are still awaited.
            state->failed = state->failed || !answered.hasValue();
            if (--state->left == 0)
                state->loop.quit();
        });
    }
    // Answers may have come in during the loop above. A quit before exec has no effect, so
    // entering the event loop now would mean waiting out the whole limit.
    if (waiting->left == 0)
        return !waiting->failed;
    // The connections' messages move only in update(); nothing else may drive them now.
    QTimer passes;
    QObject::connect(&passes, &QTimer::timeout, &passes, [this] { update(); });
    passes.start(1);
    QTimer deadline;
    deadline.setSingleShot(true);
    // The loop ends with the last answer or at the deadline, whichever is first. With three
    // connections and a limit of 500 ms, two answers leave the counter at 1; the loop stops at 500
    // ms, the loss is traced and the result is false.
    QObject::connect(&deadline, &QTimer::timeout, &waiting->loop, &QEventLoop::quit);
    deadline.start(limit);
    waiting->loop.exec();
    if (waiting->left > 0)
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                "RestapiConnectionManager::drain # %d internal connections did not answer a flush "
                                "within %lld ms; their last changes may be lost",
                                int(waiting->left), static_cast<long long>(limit.count()));
    return waiting->left == 0 && !waiting->failed;
}

// Compares identity, not just the key, so a late event of an old connection is not taken for the
// attempt that replaced it. The pointer is not dereferenced and may belong to a connection that is
// gone.
bool RestapiConnectionManager::isEstablishing(const CacheKey& key, const Korrin::ClientToServerConnection* connection) const
{
    const auto found = m_connections.find(key);
    return found != m_connections.end() && found->second.get() == connection;
}

void RestapiConnectionManager::onConnected(const CacheKey& key, Korrin::ClientToServerConnection* connection)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Connection is connected, requesting document list");
    // Being connected is not enough: waiting requests get their owner once the document list is
    // in. The error handler follows thenValue in the chain, so it also receives an exception
    // thrown by onDocumentsListed.
    connection->requestListOfAllDocumentsFromServer()
        .thenValue([this, key, connection](const std::shared_ptr<Korrin::Documents>&) { onDocumentsListed(key, connection); })
        .thenError([this, key, connection](Futures::exception_wrapper&&) {
            // A list that never comes would leave the waiting requests unanswered.
            if (!isEstablishing(key, connection))
                return;
            if (const auto pending = m_pendingConnections.find(key); pending != m_pendingConnections.end()) {
                failPromise(pending->second, QStringLiteral("Unable to establish internal server connection"));
                m_pendingConnections.erase(pending);
            }
            m_connections.erase(key);
        });
}

void RestapiConnectionManager::onDocumentsListed(const CacheKey& key, Korrin::ClientToServerConnection* connection)
{
    // The attempt may have failed and been cleared while the list was on its way, in which case
    // nobody is left to answer.
    const auto pending = m_pendingConnections.find(key);
    if (pending == m_pendingConnections.end()) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                "RestapiConnectionManager # The request is not found in the list of requests");
        return;
    }
    const auto established = m_connections.find(key);
    if (established == m_connections.end() || established->second.get() != connection) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Unable to establish internal server connection");
        failPromise(pending->second, QStringLiteral("Unable to establish internal server connection"));
        m_pendingConnections.erase(pending);
        return;
    }
    // Copied out because the map entry is erased before the promise is fulfilled.
    const std::shared_ptr<SharedOwnerPromise> promise = pending->second;
    if (promise->isFulfilled()) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                "Documents for the connection are ready after the connect promise was already fulfilled");
        m_pendingConnections.erase(pending);
        m_connections.erase(established);
        return;
    }
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Documents for connection is ready");
    auto owner = std::make_shared<ConnectionOwner>(m_server.mainThreadExecutor().get(), established->second,
                                                   key.tokenHash, key.remoteAddr);
    // Entered before the promise is fulfilled, so a connect call made from a continuation finds
    // this owner. The map's reference is weak: if no waiting request keeps the owner, it expires
    // and the next connect opens a new connection.
    m_owners.emplace(key, owner);
    m_pendingConnections.erase(pending);
    m_connections.erase(established);
    // Fulfilled last: the waiting requests' continuations may call connect again.
    promise->setValue(owner);
}

void RestapiConnectionManager::onStateChanged(const CacheKey& key, const Korrin::ClientToServerConnection* connection,
                                              const std::weak_ptr<Korrin::ClientToServerConnection>& weak)
{
    // Other state changes are ignored while the connection exists. A connection that is already
    // gone is treated like a permanent failure.
    const std::shared_ptr<Korrin::ClientToServerConnection> alive = weak.lock();
    if (alive && alive->state() != Korrin::ConnectionFailedPermanent)
        return;
    // Only this connection's entries: a newer connection of the same key keeps its own.
    if (isEstablishing(key, connection)) {
        const QString message = alive ? alive->latestErrorString()
                                      : QStringLiteral("Unexpected disconnection of the internal server connection");
        m_connections.erase(key);
        if (const auto pending = m_pendingConnections.find(key); pending != m_pendingConnections.end()) {
            // The entry is removed before the promise fails. A continuation that calls connect at
            // once then starts a new attempt instead of joining the failed one.
            const std::shared_ptr<SharedOwnerPromise> promise = pending->second;
            m_pendingConnections.erase(pending);
            failPromise(promise, message);
        }
    }
    if (const auto owned = m_owners.find(key); owned != m_owners.end()) {
        const std::shared_ptr<ConnectionOwner> owner = owned->second.lock();
        // An expired owner is cleared as well, whichever connection it had, while a live owner of
        // another connection stays.
        if (!owner || owner->connection().get() == connection)
            m_owners.erase(owned);
    }
}

} // namespace Calloway
