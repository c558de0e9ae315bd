/*
 * Fills the replaceable functions of ServerComponents with the library's own parts. The functions
 * take what they need from the server passed to them at call time, so services they read, such as
 * the SQL connection, the documents or the asset store, must be set up before the matching call.
 * Several makers answer null when such a service is absent. The e-mail sender is the exception: it
 * is created here at once and shared by the components.
 */
#include "server/ServerComponents.h"

#include "accounts/AuthLoginService.h"
#include "accounts/EmailSender.h"
#include "assets/AssetStorage.h"
#include "assets/ServerMipmapHandler.h"
#include "documents/ServerDocuments.h"
#include "server/KorrinServer.h"
#include "server/ServerSyncWiring.h"
#include "documents/ServerIndex.h"
#include "sync/SyncServices.h"
#include "storage/json/DocumentStorageJSON.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeTables.h"
#include "sql/SqlConnection.h"

#include "ferrow/Trace.h"

#include <algorithm>
#include <limits>

namespace Korrin {

namespace {

// Every document type that "sql/document-types" names (but "client-state") must be loaded.
bool requiredSqlTypesLoaded(const Settings& settings, const ServerDocumentTypes& types)
{
    // Stops at the first missing type. With "client-state" and "canvas" named and just "page"
    // loaded, the first is skipped, "canvas" is reported, "page" is listed as available and the
    // result is false. An empty list passes.
    for (const QString& name : settings.sqlDocumentTypes()) {
        if (name == QLatin1String("client-state") || types.documentType(name.toUtf8()))
            continue;
        Ferrow::Trace::error("Required document type \"%s\" is not defined", qPrintable(name));
        for (const QByteArray& available : types.documentTypeNames())
            Ferrow::Trace::info("Available type \"%s\"", available.constData());
        return false;
    }
    return true;
}

// Null covers three cases: the connection is absent or not a PsqlConnection, there are no
// documents, or a named type isn't loaded. Document types must therefore be loaded before the
// store is made.
std::shared_ptr<DocumentStorage> makePsqlStorage(KorrinServer& server)
{
    const auto connection = std::dynamic_pointer_cast<PsqlConnection>(server.sqlConnection());
    const std::shared_ptr<ServerDocuments>& documents = server.documents();
    if (!connection || !documents || !requiredSqlTypesLoaded(server.settings(), documents->types()))
        return nullptr;
    // The connection checks and indexes the node tables of the loaded types when it connects.
    const PsqlNodeTables tables = PsqlNodeTables::fromTypes(documents->types());
    // The same table set goes to the connection and, below, to the store, so both work from the
    // types loaded at this moment.
    tables.applyTo(*connection);
    auto storage = std::make_shared<DocumentStoragePSQL>(connection, server.mainThreadExecutor(), server.typeRegistry(),
                                                         server.psqlStoreHost());
    storage->setNodeTables(tables);
    return storage;
}

} // namespace

ServerComponents ServerComponents::defaults()
{
    ServerComponents components;
    components.makeDocuments = [](const std::weak_ptr<KorrinServer>& weak) {
        const std::shared_ptr<KorrinServer> server = weak.lock();
        // Both branches yield a weak pointer, so an expired server leads to a documents object
        // without a host instead of a failure.
        return std::make_shared<ServerDocuments>(server ? server->documentHost() : std::weak_ptr<ServerDocumentHost>());
    };
    components.loadDocumentTypes = [](ServerDocuments& documents, const QString& directory) {
        return documents.loadDocumentTypes(directory);
    };
    components.makeStorage = [](KorrinServer& server, StorageKind kind) -> std::shared_ptr<DocumentStorage> {
        if (kind == StorageKind::PostgreSQL)
            return makePsqlStorage(server);
        // Any kind other than PostgreSQL ends up here.
        return std::make_shared<DocumentStorageJSON>(server.mainThreadExecutor(), server.typeRegistry(),
                                                     server.documentHost(), server.settings().jsonStorageRootDir());
    };
    components.startUpCleanUp = [](DocumentStorage& storage) {
        // The cast is null for a JSON store, which makes the clean-up a no-op there.
        if (auto* psql = dynamic_cast<DocumentStoragePSQL*>(&storage)) {
            psql->deleteUnreferencedNodes();
            psql->runGc();
        }
    };
    components.makeAccounts = [](KorrinServer& server, ServerAccounts::Mode mode) {
        // ServerAccounts keeps a reference to indexAccess, so it is given the server's own member
        // and not the local components object, which is gone by then.
        return std::make_unique<ServerAccounts>(server, server.sqlConnection(), mode, server.components().indexAccess);
    };
    components.openServerIndex = &ServerSyncWiring::openServerIndex;
    components.makeSyncServices = &ServerSyncWiring::services;
    components.makeConnection = &ServerSyncWiring::makeConnection;
    components.distributeDocumentInfoUpdate = &ServerSyncWiring::distributeDocumentInfoUpdate;
    components.documentStateUpdated = &ServerSyncWiring::documentStateUpdated;
    components.documentDeleted = &ServerSyncWiring::documentDeleted;
    components.makeLoginService = [](KorrinServer& server) -> std::shared_ptr<LoginService> {
        // The internal mode makes no authentication handler, so there is nothing to build a login
        // service on.
        if (!server.authHandler())
            return nullptr;
        return std::make_shared<AuthLoginService>(server.authHandler());
    };
    components.makeAssetStorage = [](const QString& directory, const std::shared_ptr<SqlConnection>& connection) {
        return AssetStorage::create(directory, connection);
    };
    components.assetStorageRoot = [](const AssetStorage& storage) { return storage.rootDir(); };
    components.makeMipmapHandler = [](KorrinServer& server) -> std::shared_ptr<ServerMipmapHandler> {
        const std::shared_ptr<AssetStorage>& assets = server.assetStorage();
        // The handler needs the store's public hashes, so without a store there is none.
        if (!assets)
            return nullptr;
        const Settings& settings = server.settings();
        // The cache size goes from megabytes to bytes: 512 becomes 536870912. The unsigned pixel
        // budget is capped before the signed cast, so a value of 2^64 - 1 becomes
        // 9223372036854775807 and not -1.
        return std::make_shared<ServerMipmapHandler>(settings.mipmapCacheDir(),
                                                     settings.mipmapCacheSizeMB() * 1024 * 1024,
                                                     settings.pdfResolution(), assets->allPublicHashes(),
                                                     static_cast<int64_t>(std::min<quint64>(settings.imagePixelBudget(),
                                                                                    std::numeric_limits<int64_t>::max())));
    };
    // The member and the reset function share this one sender, also in copies of the components,
    // so a reset reaches the services that hold it.
    auto sender = std::make_shared<EmailSender>();
    components.emailSender = sender;
    components.resetEmailSender = [sender](const Settings& settings) { sender->reset(settings); };
    // An empty optional means usable and a text is the reason for refusal. The check is static and
    // leaves the shared sender as it is.
    components.validateEmailSettings = [](const Settings& settings) -> std::optional<QString> {
        const EmailSender::Validation validation = EmailSender::validateSettings(settings);
        if (validation.usable)
            return std::nullopt;
        return validation.reason;
    };
    return components;
}

} // namespace Korrin
