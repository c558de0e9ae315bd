#include "server-app/CoreComponents.h"

#include "quillon/operators/RegisterBreviaServerOperators.h"

#include "config/Settings.h"
#include "server/ServerDocumentVideoAdapter.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

namespace BreviaServer {

CoreComponents CoreComponents::defaults()
{
    CoreComponents c;
    c.registerOperators = [](float autoPinAfterSeconds, const QList<Ferrow::ColorPMA>& penPresets,
                             const QList<Ferrow::ColorPMA>& noteBackgroundPresets) {
        Quillon::ColorPresetDefaults defaults;
        defaults.annotationColorPresets = penPresets;
        defaults.noteBackgroundColorPresets = noteBackgroundPresets;
        Quillon::registerBreviaServerOperators(autoPinAfterSeconds, defaults);
    };
    c.migrations = [](const Korrin::Settings& settings) -> Korrin::KorrinServer::MigrationLists {
        if (settings.isSqlEnabled())
            return {Korrin::coreServerMigrationsPsql(settings.assetDir()), Korrin::serverIndexMigrationsPsql()};
        return {Korrin::coreServerMigrationsSqlite(),
                Korrin::assetMigrationsSqlite(settings.jsonStorageRootDir(), settings.assetDir())};
    };
    c.sqlDocumentTypes = [] { return QStringList{QStringLiteral("server-index")}; };
    c.attachWebRtcRelay = [](Korrin::KorrinServer& server, const QByteArray& url) -> std::function<void()> {
        Korrin::WebRTCSignalingRelay::Config config;
        config.mediaServiceUrl = url;
        Korrin::ServerDocumentVideoAdapter::enableWebRTCRelay(server, config);
        // Documents opened after the removal get no relay; the relays of open ones stay until they close.
        std::weak_ptr<Korrin::KorrinServer> weak = server.weak_from_this();
        return [weak] {
            if (const auto s = weak.lock())
                s->setWebRTCRelayConfig(std::nullopt);
        };
    };
    return c;
}

} // namespace BreviaServer
