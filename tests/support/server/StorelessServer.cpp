/*
 * Makes servers with both stores switched off, and the URL at which to reach them.
 */
#include "support/server/StorelessServer.h"

#include "server/KorrinServer.h"

namespace TestSupport {

Korrin::Settings StorelessServer::settings(const QString& root, Korrin::Settings settings)
{
    // The parameter is a copy. These five values replace the caller's, while all others are kept.
    settings.setRoot(root);
    settings.setTcpAddress(QStringLiteral("127.0.0.1"));
    settings.setTcpPort(0);
    settings.setSqlEnabled(false);
    settings.setJsonStorageEnabled(false);
    return settings;
}

std::shared_ptr<Korrin::KorrinServer> StorelessServer::create(const QString& root, const Korrin::Settings& settings)
{
    // The class name is needed since the parameter hides the method.
    return Korrin::KorrinServer::create(StorelessServer::settings(root, settings), {}, nullptr, nullptr);
}

QUrl StorelessServer::url(Korrin::KorrinServer& server)
{
    return QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server.tcpServer().serverPort()));
}

} // namespace TestSupport
