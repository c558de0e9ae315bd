#pragma once

#include "accounts/LoginService.h"
#include "server/ServerComponents.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class KorrinServer;
class LoggedInConnection;
class ServerDocument;
class ServerHandShakeHandler;
class ServerIndex;
struct SyncServices;

// How a started server joins its synchronisation side: the services every client connection takes,
// the connection a finished handshake becomes, the server index over the listed documents, and the
// document announcements to every connection's document channel. Main thread only.
class ServerSyncWiring {
public:
    static std::shared_ptr<const SyncServices> services(KorrinServer& server);
    // A client connection over the services of the server's latest start.
    static std::shared_ptr<LoggedInConnection> makeConnection(const std::shared_ptr<KorrinServer>& server,
                                                              const std::shared_ptr<Tolvik::TransportManager>& transport,
                                                              const std::shared_ptr<ServerHandShakeHandler>& handShake,
                                                              uint32_t connectionId, const LoginUser& user);
    // Client connections over the given services (programs and tests that fill their own).
    static ServerComponents::ConnectionFactory connectionFactory(std::shared_ptr<const SyncServices> services);
    // Merges several server index documents, opens the one there is or creates one; null when the
    // index document type is not loaded.
    static std::unique_ptr<ServerIndex> openServerIndex(KorrinServer& server);

    static void distributeDocumentInfoUpdate(KorrinServer& server, const std::shared_ptr<ServerDocument>& document);
    static void documentStateUpdated(KorrinServer& server, const std::shared_ptr<ServerDocument>& document);
    static void documentDeleted(KorrinServer& server, const QByteArray& documentId);
};

} // namespace Korrin
