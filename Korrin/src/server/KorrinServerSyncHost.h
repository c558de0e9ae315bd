/*
 * Declares the adapter that lets the sync code work against SyncServerHost without knowing
 * KorrinServer. Its whole state is one reference to the server, and the overrides answer through
 * it. The adapter therefore has no start or stop of its own and depends on the server's lifetime.
 */
#pragma once

#include "sync/SyncServerHost.h"

namespace Korrin {

// A forward declaration is enough, because this header does no more than bind a reference to the
// server.
class KorrinServer;

// The server as its client connections see it.
class KorrinServerSyncHost : public SyncServerHost {
public:
    // Takes no ownership: the server must outlive this object.
    explicit KorrinServerSyncHost(KorrinServer& server) : m_server(server) {}

    const std::shared_ptr<ServerDocuments>& documents() const override;
    const std::shared_ptr<DocumentStorage>& storage() const override;
    const std::shared_ptr<AssetStorage>& assetStorage() const override;
    AuditLog* auditLog() const override;
    const std::shared_ptr<SqlConnection>& sqlConnection() const override;
    const std::shared_ptr<MainThreadExecutor>& mainThreadExecutor() const override;
    const std::shared_ptr<Ferrow::BGThreadExecutor>& backgroundExecutor() const override;
    Brisko::TypeRegistry& typeRegistry() override;
    std::shared_ptr<ServerDocumentHost> documentHost() override;
    std::shared_ptr<DocumentChannelServer> documentChannelServer() override;
    const QMap<QByteArray, QByteArray>& sharedConfig() const override;
    float reconnectGrace() const override;
    bool enforceCanvasPassword() const override;
    bool passwordProtectedCanvasesAllowed() const override;
    void removeConnection(const std::shared_ptr<LoggedInConnection>& connection) override;
    void removeHandShake(const std::shared_ptr<ConnectionHandShake>& handShake) override;

private:
    KorrinServer& m_server;
};

} // namespace Korrin
