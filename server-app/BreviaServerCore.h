#pragma once

#include "server-app/CoreComponents.h"

#include "config/Settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace Korrin {
class KorrinServer;
}

namespace BreviaServer {

class RestApiBackEnd;

// The running services of one server and their order: the sync server, the REST back end with its
// HTTP front end, the reverse proxy on a thread of the core's own, and the WebRTC relay hook. Their
// failures arrive as the four signals, on the core's thread. Lives on, and is used from, the thread
// that constructs it.
class BreviaServerCore : public QObject
{
    Q_OBJECT
public:
    BreviaServerCore();
    ~BreviaServerCore() override;

    // The parts beside the sync server; set before init.
    void setComponents(CoreComponents components);
    const CoreComponents& components() const { return m_components; }

    // Once per process: the quadrelle search path, the colour presets and the data model's operators.
    // Then the SQL document types and, behind the reverse proxy, loopback ports. False when the
    // settings enable a part this build lacks (logged with the key).
    virtual bool init();
    // The services in order; false when the sync server does not start.
    virtual bool start();
    // The services in reverse order, draining the work they queued before the sync server stops. False
    // when the sync server's store could not write every change it had accepted.
    virtual bool stop();

    // Deletes the configured storage's content, the assets and the mipmaps; throws when the database
    // cannot be reached.
    void clearDb();
    void runGC();

    // The JSON settings texts for the HTTP front end and the reverse proxy.
    QString restapiSettings() const;
    QString reverseProxySettings() const;
    // The sync listener and the REST API on 127.0.0.1 at free ports, in memory.
    void configureForReverseProxy();
    // Provides the self-signed pair named after the external host, reusing a valid one.
    bool generateSelfSignedCertIfNeeded();

    const Korrin::Settings& settings() const { return m_settings; }
    Korrin::Settings& settings() { return m_settings; }
    const std::shared_ptr<Korrin::KorrinServer>& server() const { return m_server; }
    bool isWebRtcEnabled() const { return m_webRtcEnabled; }

signals:
    void databaseConnectionFailure();
    void httpFrontendFailure();
    void reverseProxyFailure();
    void reverseProxyConfigurationError();

public slots:
    void reconfigureHttpFrontend();
    void reconfigureReverseProxy();

protected:
    // Creates the sync server from the settings when the core holds none yet.
    void createServerIfNeeded();
    // Starts the proxy on its thread; started tells, from that thread, whether its public port opened.
    bool startReverseProxy(std::function<void(bool opened)> started);
    void stopReverseProxy();
    // The proxy hands its sync connections to this core's sync server while set, instead of relaying them.
    void setSyncIntake(bool on);
    void initWebRTCRelayForDocuments();
    // Waits for the background pool, the SQL connection's queue and the sync server's main-thread
    // executor, so that nothing queued runs against a stopped server.
    void drainQueuedWork();

private:
    bool refuseAbsentParts() const;
    // On the proxy's and the front end's threads: their failures, queued to the core's thread.
    void reverseProxyEnded(int code);
    void frontendEnded();

    Korrin::Settings m_settings;
    std::shared_ptr<Korrin::KorrinServer> m_server;
    std::shared_ptr<RestApiBackEnd> m_restapi;
    bool m_webRtcEnabled = false;
    QByteArray m_webRtcMediaServiceUrl;
    std::function<void()> m_removeWebRtcHook;
    QThread m_reverseProxyThread;
    QObject* m_reverseProxyWorker = nullptr;
    CoreComponents m_components;
};

} // namespace BreviaServer
