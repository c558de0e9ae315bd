#include "server/ServerComponents.h"

#include "accounts/AuthLoginService.h"
#include "accounts/EmailSender.h"
#include "assets/AssetStorage.h"
#include "assets/ServerMipmapHandler.h"
#include "documents/ServerDocuments.h"
#include "server/KorrinServer.h"
#include "storage/sql/SqlConnection.h"

namespace Korrin {

ServerComponents ServerComponents::defaults()
{
    ServerComponents components;
    components.makeDocuments = [](const std::weak_ptr<KorrinServer>& weak) {
        const std::shared_ptr<KorrinServer> server = weak.lock();
        return std::make_shared<ServerDocuments>(server ? server->documentHost() : std::weak_ptr<ServerDocumentHost>());
    };
    components.loadDocumentTypes = [](ServerDocuments& documents, const QString& directory) {
        return documents.loadDocumentTypes(directory);
    };
    components.makeAccounts = [](KorrinServer& server, ServerAccounts::Mode mode) {
        return std::make_unique<ServerAccounts>(server, server.sqlConnection(), mode, server.components().indexAccess);
    };
    components.makeLoginService = [](KorrinServer& server) -> std::shared_ptr<LoginService> {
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
        if (!assets)
            return nullptr;
        const Settings& settings = server.settings();
        return std::make_shared<ServerMipmapHandler>(settings.mipmapCacheDir(),
                                                     settings.mipmapCacheSizeMB() * 1024 * 1024,
                                                     settings.pdfResolution(), assets->allPublicHashes());
    };
    auto sender = std::make_shared<EmailSender>();
    components.emailSender = sender;
    components.resetEmailSender = [sender](const Settings& settings) { sender->reset(settings); };
    components.validateEmailSettings = [](const Settings& settings) -> std::optional<QString> {
        const EmailSender::Validation validation = EmailSender::validateSettings(settings);
        if (validation.usable)
            return std::nullopt;
        return validation.reason;
    };
    return components;
}

} // namespace Korrin
