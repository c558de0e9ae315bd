#pragma once

#include "storage/sql/PsqlStoreHost.h"

namespace Korrin {

class KorrinServer;

// The server as its PostgreSQL document store sees it. The store calls it from its connection
// thread: the started flag is atomic and the mipmaps are dropped on the main thread.
class KorrinServerPsqlHost : public PsqlStoreHost {
public:
    explicit KorrinServerPsqlHost(KorrinServer& server) : m_server(server) {}

    std::shared_ptr<ServerDocumentHost> documentHost() override;
    bool isStarted() const override;
    std::shared_ptr<AssetStorage> assetStorage() const override;
    void deleteMipmaps(const std::unordered_set<QByteArray>& publicHashes) override;

private:
    KorrinServer& m_server;
};

} // namespace Korrin
