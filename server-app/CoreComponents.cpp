#include "server-app/CoreComponents.h"

#include "server-app/CallowayBackEnd.h"

#include "quillon/documents/ClientState.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/VantorActionMap.h"
#include "quillon/documents/VantorFolder.h"
#include "quillon/migrations/BreviaMigrations.h"
#include "quillon/operators/RegisterBreviaServerOperators.h"
#include "quillon/serverindex/ServerIndex.h"

#include "config/Settings.h"
#include "interop/gantry.h"
#include "server/ServerDocumentVideoAdapter.h"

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
        return Quillon::breviaServerMigrations(settings);
    };
    // Every document type of the data model keeps its nodes in tables of its own on PostgreSQL.
    c.sqlDocumentTypes = [] {
        return QStringList{QString::fromLatin1(Quillon::SharedCanvas::documentType()),
                           QString::fromLatin1(Quillon::VantorActionMap::documentType()),
                           QString::fromLatin1(Quillon::VantorFolder::documentType()),
                           QString::fromLatin1(Quillon::ServerIndex::documentType()),
                           QString::fromLatin1(Quillon::ClientState::documentType())};
    };
    c.makeRestApi = [](Korrin::KorrinServer& server, const QString& frontendSettings) -> std::shared_ptr<RestApiBackEnd> {
        return std::make_shared<CallowayBackEnd>(server, frontendSettings);
    };
    c.updateHttpFrontendSettings = &UpdateHttpFrontendSettings;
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
    // libGantry's reverse proxy runs on the thread that starts it until it is stopped; the logger table
    // is libGantry's own type, passed on as it is.
    c.startReverseProxy = [](const ReverseProxyLoggerTable* logger, const char* settings,
                             std::function<void()> publicPortOpen) -> int {
        return StartReverseProxyReportingOpen(
            const_cast<ReverseProxyLoggerTable*>(logger), settings,
            [](void* opened) { (*static_cast<std::function<void()>*>(opened))(); }, &publicPortOpen);
    };
    c.stopReverseProxy = &StopReverseProxy;
    c.updateReverseProxySettings = &UpdateReverseProxySettings;
    c.setReverseProxySyncIntake = &SetReverseProxySyncIntake;
    c.setReverseProxySyncTlsIntake = &SetReverseProxySyncTlsIntake;
    return c;
}

} // namespace BreviaServer
