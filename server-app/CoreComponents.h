#pragma once

#include "server/KorrinServer.h"

#include "ferrow/ColorPMA.h"

#include "interop/gantry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Korrin {
class Settings;
}

namespace BreviaServer {

class RestApiBackEnd;

// The reverse proxy's logger table, libGantry's own: four callbacks, each given one formatted message
// that belongs to the caller during the call, on libGantry's threads.
using ReverseProxyLoggerTable = FxClientLoggerIntf;

// The parts of a server that the core starts beside the sync server, each replaceable; an empty one
// leaves its part out of this build. The core refuses a configuration that enables a part it lacks.
struct CoreComponents {
    // The data model: its operators (registered once per process with the auto-pin delay and the two
    // colour preset lists), the migration lists of a start and the document types kept in SQL tables.
    std::function<void(float autoPinAfterSeconds, const QList<Ferrow::ColorPMA>& penPresets,
                       const QList<Ferrow::ColorPMA>& noteBackgroundPresets)>
        registerOperators;
    std::function<Korrin::KorrinServer::MigrationLists(const Korrin::Settings&)> migrations;
    std::function<QStringList()> sqlDocumentTypes;

    // The REST back end over the sync server, given the front end's settings text.
    std::function<std::shared_ptr<RestApiBackEnd>(Korrin::KorrinServer&, const QString& frontendSettings)>
        makeRestApi;

    // libGantry's front-end and reverse-proxy calls; texts are NUL-terminated UTF-8 JSON.
    void (*updateHttpFrontendSettings)(const char* settings) = nullptr;
    // Blocks while the proxy runs; 0 after stopReverseProxy, else an error code. publicPortOpen is
    // called once, on a proxy thread, when the public port takes connections.
    std::function<int(const ReverseProxyLoggerTable* logger, const char* settings, std::function<void()> publicPortOpen)>
        startReverseProxy;
    void (*stopReverseProxy)() = nullptr;
    void (*updateReverseProxySettings)(const char* settings) = nullptr;
    // Where the proxy hands the sync connections it recognises: the sync server of this process.
    void (*setReverseProxySyncIntake)(GantrySyncIntake intake, void* context) = nullptr;
    // And where it hands the sync clients over TLS, with their TLS sessions.
    void (*setReverseProxySyncTlsIntake)(GantrySyncTlsIntake intake, void* context) = nullptr;

    // Attaches the WebRTC signalling relay to every open and every new document of a started server;
    // returns the function that removes the hook again.
    std::function<std::function<void()>(Korrin::KorrinServer&, const QByteArray& mediaServiceUrl)>
        attachWebRtcRelay;

    // What this build has: the data model's canvas operators, its migration sets for the configured
    // store, its five document types kept in SQL tables, the REST back end with its HTTP front end, the
    // WebRTC signalling relay and libGantry's reverse proxy.
    static CoreComponents defaults();
};

} // namespace BreviaServer
