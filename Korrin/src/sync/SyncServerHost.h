#pragma once

#include <QByteArray>
#include <QMap>

#include <memory>

namespace Brisko {
class TypeRegistry;
}

namespace Ferrow {
class BGThreadExecutor;
}

namespace Korrin {

class AssetStorage;
class AuditLog;
class ConnectionHandShake;
class DocumentChannelServer;
class DocumentStorage;
class LoggedInConnection;
class MainThreadExecutor;
class ServerDocumentHost;
class ServerDocuments;
class SqlConnection;

// The server as its client connections see it: the services of the latest start and the
// bookkeeping of connections and handshakes. A connection holds it weakly; once it has expired the
// server is gone and the connection only winds down. Main thread only.
class SyncServerHost {
public:
    virtual ~SyncServerHost();

    // Null before a start and without storage.
    virtual const std::shared_ptr<ServerDocuments>& documents() const = 0;
    virtual const std::shared_ptr<DocumentStorage>& storage() const = 0;
    // Null without an asset store.
    virtual const std::shared_ptr<AssetStorage>& assetStorage() const = 0;
    // Null without account services.
    virtual AuditLog* auditLog() const = 0;
    // Null without PostgreSQL.
    virtual const std::shared_ptr<SqlConnection>& sqlConnection() const = 0;
    virtual const std::shared_ptr<MainThreadExecutor>& mainThreadExecutor() const = 0;
    virtual const std::shared_ptr<Ferrow::BGThreadExecutor>& backgroundExecutor() const = 0;
    virtual Brisko::TypeRegistry& typeRegistry() = 0;
    // The server as a new document and the document channels see it.
    virtual std::shared_ptr<ServerDocumentHost> documentHost() = 0;
    virtual std::shared_ptr<DocumentChannelServer> documentChannelServer() = 0;

    // The client-visible configuration, sent at login and after every settings update.
    virtual const QMap<QByteArray, QByteArray>& sharedConfig() const = 0;
    // Seconds a connection whose link broke may still be resumed.
    virtual float reconnectGrace() const = 0;
    // Whether opening a password-protected canvas needs its password (the in-process server's setting).
    virtual bool enforceCanvasPassword() const = 0;
    // Only the in-process server keeps passwords on canvases.
    virtual bool passwordProtectedCanvasesAllowed() const = 0;

    // A finished connection leaves the server's list; its handshake leaves the handshake lists.
    virtual void removeConnection(const std::shared_ptr<LoggedInConnection>& connection) = 0;
    virtual void removeHandShake(const std::shared_ptr<ConnectionHandShake>& handShake) = 0;
};

} // namespace Korrin
