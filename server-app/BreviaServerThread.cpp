#include "server-app/BreviaServerThread.h"

#include "server-app/BreviaServer.h"

#include "ferrow/ThreadAffinity.h"

#include <memory>

namespace BreviaServer {

BreviaServerThread::BreviaServerThread(const QFileInfo& configFile) : QThread(nullptr), m_configFile(configFile) {}

BreviaServerThread::~BreviaServerThread() = default;

namespace {

// This thread owns the server and the SDK's main-thread executor while it runs: the checks of the
// synchronisation server's "main thread" code and the executor's own answer name it, not the process's
// first thread, which only waits for it meanwhile.
class MainThreadClaim
{
public:
    MainThreadClaim() : m_previous(Ferrow::ThreadAffinity::claimMainThread()) {}
    ~MainThreadClaim() { Ferrow::ThreadAffinity::restoreMainThread(m_previous); }
    MainThreadClaim(const MainThreadClaim&) = delete;
    MainThreadClaim& operator=(const MainThreadClaim&) = delete;

private:
    long m_previous;
};

} // namespace

void BreviaServerThread::run()
{
    // Declared first, so that the server is destroyed while this thread still owns the role.
    const MainThreadClaim claim;
    auto server = std::make_unique<BreviaServer>(m_configFile);
    connect(server.get(), &BreviaServerCore::databaseConnectionFailure, this,
            &BreviaServerThread::databaseConnectionFailure, Qt::DirectConnection);
    connect(server.get(), &BreviaServerCore::httpFrontendFailure, this, &BreviaServerThread::httpFrontendFailure,
            Qt::DirectConnection);
    connect(server.get(), &BreviaServerCore::reverseProxyFailure, this, &BreviaServerThread::reverseProxyFailure,
            Qt::DirectConnection);
    connect(server.get(), &BreviaServerCore::reverseProxyConfigurationError, this,
            &BreviaServerThread::reverseProxyConfigurationError, Qt::DirectConnection);
    if (!server->init() || !server->start()) {
        m_exitCode = 1;
        return;
    }
    m_exitCode = exec();
    server->stop();
}

} // namespace BreviaServer
