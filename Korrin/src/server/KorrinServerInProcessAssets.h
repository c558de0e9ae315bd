#pragma once

#include "client/InProcessServerAssets.h"

namespace Korrin {

class KorrinServer;

// The in-process server as the client's asset cache sees it.
class KorrinServerInProcessAssets : public InProcessServerAssets {
public:
    explicit KorrinServerInProcessAssets(KorrinServer& server) : m_server(server) {}

    Readiness readiness() const override;
    Futures::Future<QSet<QByteArray>> collectAssetIds() override;

private:
    KorrinServer& m_server;
};

} // namespace Korrin
