/*
 * Takes in a shared connection on construction and, on destruction, passes it to the executor
 * given with it, so that the release runs there and not on the thread that drops the owner. An
 * owner built without a connection has nothing to pass on.
 */
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "ferrow/Trace.h"
#include "futures/Executor.h"

namespace Calloway {

ConnectionOwner::ConnectionOwner(const Korrin::TokenHash& tokenHash, const QByteArray& remoteAddr)
    : m_tokenHash(tokenHash)
    , m_remoteAddr(remoteAddr)
{
}

ConnectionOwner::ConnectionOwner(Futures::Executor* executor,
                                 std::shared_ptr<Korrin::ClientToServerConnection> connection,
                                 const Korrin::TokenHash& tokenHash, const QByteArray& remoteAddr)
    : m_connection(std::move(connection))
    , m_executor(executor)
    , m_tokenHash(tokenHash)
    , m_remoteAddr(remoteAddr)
{
    // A null connection is accepted here and logged as user 0.
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "ConnectionOwner::ConnectionOwner for user %d connection",
                            m_connection ? int(m_connection->userId()) : 0);
}

ConnectionOwner::~ConnectionOwner()
{
    if (!m_connection)
        return;
    // The user id has to be read before the move below, which leaves m_connection empty.
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "ConnectionOwner::~ConnectionOwner for user %d connection", int(m_connection->userId()));
    // Connections are closed and destroyed on the main thread only; the task holds the last reference.
    if (m_executor)
        m_executor->add([connection = std::move(m_connection)]() mutable { connection.reset(); });
}

} // namespace Calloway
