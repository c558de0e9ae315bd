#pragma once

#include "accounts/TokenHash.h"
#include "ostrel/Node.h"

#include <QByteArray>

#include <memory>

namespace Futures {
class Executor;
}

namespace Korrin {
class ClientToServerConnection;
}

namespace Calloway {

// The shared handle of one caller's in-process connection into the sync server: the connection (none
// for document kinds served without one), and the caller's token hash and address it was made for.
// The last holder may release it on any thread; the connection itself is then released on the main
// thread, where connections are closed.
class ConnectionOwner : public Ostrel::Node {
public:
    // An owner without connection, for the document kinds that call the core's services directly.
    ConnectionOwner(const Korrin::TokenHash& tokenHash, const QByteArray& remoteAddr);
    // The owner of an established connection.
    ConnectionOwner(Futures::Executor* executor, std::shared_ptr<Korrin::ClientToServerConnection> connection,
                    const Korrin::TokenHash& tokenHash, const QByteArray& remoteAddr);
    ~ConnectionOwner() override;

    std::shared_ptr<Korrin::ClientToServerConnection> connection() const { return m_connection; }
    const Korrin::TokenHash& tokenHash() const { return m_tokenHash; }
    const QByteArray& remoteAddr() const { return m_remoteAddr; }

private:
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
    Futures::Executor* m_executor = nullptr;
    Korrin::TokenHash m_tokenHash;
    QByteArray m_remoteAddr;
};

} // namespace Calloway
