#pragma once

#include "accounts/LoginService.h"
#include "server/ServerAccounts.h"
#include "server/ServerIndexAccess.h"

#include "futures/Future.h"
#include "futures/Unit.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class AssetStorage;
class EmailSender;
class DocumentStorage;
class KorrinServer;
class LoggedInConnection;
class ServerDocuments;
class ServerHandShakeHandler;
class Settings;
class ServerDocument;
class ServerIndex;
class ServerMipmapHandler;
class SqlConnection;
struct SyncServices;

// The parts that a start of the server builds from other areas of the library, each made through a
// replaceable function: documents and their types, the document store, the login service, the
// asset store, the client connection of a finished handshake and the e-mail sender. An empty
// function leaves its part out, as the server without storage does.
struct ServerComponents {
    enum class StorageKind { PostgreSQL, Json };

    // The documents object of a new start, and the loading of node type definitions into it.
    std::function<std::shared_ptr<ServerDocuments>(const std::weak_ptr<KorrinServer>&)> makeDocuments;
    std::function<bool(ServerDocuments&, const QString& directory)> loadDocumentTypes;

    // The document store on the server's SQL connection; for PostgreSQL it also hands the tables
    // and columns that the loaded types need to the connection, and fails (null) when one is missing.
    std::function<std::shared_ptr<DocumentStorage>(KorrinServer&, StorageKind)> makeStorage;
    // The PostgreSQL clean-up at start: unreferenced nodes, then the store's garbage collection.
    std::function<void(DocumentStorage&)> startUpCleanUp;

    // The account, permission and authentication services on the server's SQL connection; throws
    // when the account data cannot be loaded, which fails the start.
    std::function<std::unique_ptr<ServerAccounts>(KorrinServer&, ServerAccounts::Mode)> makeAccounts;
    // The server index as the account services use it; left empty, the server fills it over the
    // index that openServerIndex gives.
    ServerIndexAccess indexAccess;
    // The server index over the listed documents (merged, opened or created); waited for at start.
    std::function<std::unique_ptr<ServerIndex>(KorrinServer&)> openServerIndex;
    // The login service that answers handshakes (the accounts' authentication handler by default).
    std::function<std::shared_ptr<LoginService>(KorrinServer&)> makeLoginService;
    std::function<std::shared_ptr<AssetStorage>(const QString& directory, const std::shared_ptr<SqlConnection>&)>
        makeAssetStorage;
    // The absolute root of an asset store, empty when it has none.
    std::function<QString(const AssetStorage&)> assetStorageRoot;

    // What every client connection of a start takes from the server's services.
    std::function<std::shared_ptr<const SyncServices>(KorrinServer&)> makeSyncServices;
    // The logged-in client connection that a finished handshake becomes.
    using ConnectionFactory = std::function<std::shared_ptr<LoggedInConnection>(
        const std::shared_ptr<KorrinServer>&, const std::shared_ptr<Tolvik::TransportManager>&,
        const std::shared_ptr<ServerHandShakeHandler>&, uint32_t connectionId, const LoginUser&)>;
    ConnectionFactory makeConnection;

    // The account e-mail sender: reset from the settings, and the check of changed mail settings
    // (an error text, or nothing when they are usable).
    std::function<void(const Settings&)> resetEmailSender;
    std::function<std::optional<QString>(const Settings&)> validateEmailSettings;
    // The sender that the two functions above work on, for the services that send account mails.
    std::shared_ptr<EmailSender> emailSender;

    // The mipmap handler over the asset store, made on first use.
    std::function<std::shared_ptr<ServerMipmapHandler>(KorrinServer&)> makeMipmapHandler;

    // Announcements of the documents to the clients' document channels.
    std::function<void(KorrinServer&, const std::shared_ptr<ServerDocument>&)> distributeDocumentInfoUpdate;
    std::function<void(KorrinServer&, const std::shared_ptr<ServerDocument>&)> documentStateUpdated;
    std::function<void(KorrinServer&, const QByteArray& documentId)> documentDeleted;

    // The library's own parts: documents and their types, the PostgreSQL and JSON document stores,
    // the accounts and the authentication handler as login service, the server index, the asset
    // store, the mipmap handler, the client connections with their channels, the document
    // announcements and the e-mail sender.
    static ServerComponents defaults();
};

} // namespace Korrin
