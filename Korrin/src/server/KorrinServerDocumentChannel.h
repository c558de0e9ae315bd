#pragma once

#include "documents/DocumentChannelServer.h"

namespace Korrin {

class KorrinServer;

// The server as the clients' document channels see it: its registry, services, storage, executors
// and the server index's canvas entries. Main thread only, except the executors.
class KorrinServerDocumentChannel : public DocumentChannelServer {
public:
    explicit KorrinServerDocumentChannel(KorrinServer& server) : m_server(server) {}

    std::shared_ptr<ServerDocuments> documents() const override;
    std::shared_ptr<ServerDocumentHost> documentHost() const override;
    const Brisko::TypeRegistry& typeRegistry() const override;
    const Settings& settings() const override;
    const PermissionManager* permissionManager() const override;
    AuditLog* auditLog() const override;
    std::shared_ptr<DocumentStorage> documentStorage() const override;
    std::shared_ptr<Futures::Executor> channelBackgroundExecutor() const override;
    std::shared_ptr<Futures::Executor> channelMainThreadExecutor() const override;
    bool passwordProtectedCanvasesAllowed() const override;
    void requestDocumentJSON(const std::shared_ptr<ServerDocument>& document,
                             std::function<void(const DocumentJSON&)> done) override;
    bool hasServerIndex() const override;
    std::shared_ptr<PermissionNode> findNodeForCanvas(const QByteArray& canvasId) const override;
    ServerIndex* serverIndex() const override;
    std::shared_ptr<AssetStorage> assetStorage() const override;

private:
    KorrinServer& m_server;
};

} // namespace Korrin
