#include "server-app/BreviaServerThread.h"

#include "server-app/BreviaServer.h"

#include <memory>

namespace BreviaServer {

BreviaServerThread::BreviaServerThread(const QFileInfo& configFile) : QThread(nullptr), m_configFile(configFile) {}

BreviaServerThread::~BreviaServerThread() = default;

void BreviaServerThread::run()
{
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
