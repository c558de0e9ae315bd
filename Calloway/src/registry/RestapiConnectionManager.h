#pragma once

#include "Calloway/registry/ConnectionOwner.h"

#include "accounts/AuthRecords.h"
#include "accounts/TokenHash.h"
#include "futures/Future.h"
#include "futures/SharedPromise.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_map>

namespace Korrin {
class ClientToServerConnection;
class ConnectionManager;
class KorrinServer;
} // namespace Korrin

namespace Ostrel {
class Node;
}

namespace Calloway {

// The REST back end's in-process client connections into the sync server of the same process: one per
// caller token hash and caller address, shared by every request of that pair, opened on the first request
// and handed out as a ConnectionOwner once its handshake is done and its document list has arrived.
// Main thread only; an owner may be released anywhere.
class RestapiConnectionManager {
public:
    struct CacheKey {
        Korrin::TokenHash tokenHash;
        QByteArray remoteAddr;
        bool operator==(const CacheKey& other) const
        {
            return tokenHash.text() == other.tokenHash.text() && remoteAddr == other.remoteAddr;
        }
    };
    struct CacheHash {
        std::size_t operator()(const CacheKey& key) const;
    };

    explicit RestapiConnectionManager(Korrin::KorrinServer& server);
    ~RestapiConnectionManager();
    RestapiConnectionManager(const RestapiConnectionManager&) = delete;
    RestapiConnectionManager& operator=(const RestapiConnectionManager&) = delete;

    // The caller's shared connection: at once when one is established, else once it is.
    Futures::Future<std::shared_ptr<ConnectionOwner>> connect(const Korrin::PlainUserToken& token,
                                                              const QByteArray& remoteAddr);
    // One processing pass of every connection: the only place their messages move.
    void update();
    // At shutdown, once no request comes any more: runs the event loop, passing the connections, until the
    // server has answered a flush on each, so that every change a model committed (and answered) is in the
    // server's documents before the server stores and stops; at most for limit. False when some flush was
    // not answered in time or failed.
    bool drain(std::chrono::milliseconds limit);

    // Connections being established and owners handed out, for the tests and the benchmarks.
    std::size_t pendingCount() const { return m_pendingConnections.size(); }
    std::size_t ownerCount() const { return m_owners.size(); }

private:
    using SharedOwnerPromise = Futures::SharedPromise<std::shared_ptr<ConnectionOwner>>;

    void onConnected(const CacheKey& key, Korrin::ClientToServerConnection* connection);
    void onDocumentsListed(const CacheKey& key, Korrin::ClientToServerConnection* connection);
    void onStateChanged(const CacheKey& key, const Korrin::ClientToServerConnection* connection,
                        const std::weak_ptr<Korrin::ClientToServerConnection>& weak);
    // True while the key's entry is this connection being established.
    bool isEstablishing(const CacheKey& key, const Korrin::ClientToServerConnection* connection) const;

    Korrin::KorrinServer& m_server;
    std::shared_ptr<Korrin::ConnectionManager> m_connectionManager;
    std::unordered_map<CacheKey, std::shared_ptr<SharedOwnerPromise>, CacheHash> m_pendingConnections;
    std::unordered_map<CacheKey, std::shared_ptr<Korrin::ClientToServerConnection>, CacheHash> m_connections;
    std::unordered_map<CacheKey, std::weak_ptr<ConnectionOwner>, CacheHash> m_owners;
    // Declared last so that it goes first: its destruction removes the connections' listeners.
    std::unique_ptr<Ostrel::Node> m_listenerNode;
};

} // namespace Calloway
