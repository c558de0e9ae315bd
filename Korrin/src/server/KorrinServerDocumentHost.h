#pragma once

#include "documents/ServerDocumentHost.h"

#include <functional>

namespace Korrin {

class KorrinServer;

// The server as its documents see it. The announcements go to the clients' document channels
// through the functions the server's components give; none given, they reach nobody.
class KorrinServerDocumentHost : public ServerDocumentHost {
public:
    explicit KorrinServerDocumentHost(KorrinServer& server) : m_server(server) {}

    const Settings& settings() const override;
    Futures::Executor* mainThreadExecutor() const override;
    const Brisko::TypeRegistry& typeRegistry() const override;
    std::shared_ptr<DocumentStorage> documentStorage() const override;
    void distributeDocumentInfoUpdate(const std::shared_ptr<ServerDocument>& document) override;
    void documentStateUpdated(const std::shared_ptr<ServerDocument>& document) override;
    void documentDeleted(const QByteArray& documentId) override;
    std::shared_ptr<AssetStorage> assetStorage() const override;
    std::shared_ptr<ServerNode> findIndexNodeForCanvas(const QByteArray& canvasId) const override;

private:
    KorrinServer& m_server;
};

} // namespace Korrin
