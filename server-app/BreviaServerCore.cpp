#include "server-app/BreviaServerCore.h"

#include "server-app/PresetColors_p.h"
#include "server-app/RestApiBackEnd.h"
#include "server-app/ReverseProxyLogger_p.h"

#include "core/MainThreadExecutor.h"
#include "core/QuadrelleRoot.h"
#include "server/KorrinServer.h"
#include "server/KorrinServerIntake.h"
#include "sql/SqlConnection.h"

#include "ferrow/BGThread.h"
#include "ferrow/OnceMutex.h"
#include "ferrow/TCPServerSocket.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ferrow/VersionString.h"

#include "interop/gantry.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <vector>

namespace BreviaServer {

namespace {

constexpr const char* kServerVersion = "26.09.5";

// Set once the once-per-process registrations are done; read first without the once-mutex.
std::atomic<bool>& processRegistrationsDone()
{
    static std::atomic<bool> done{false};
    return done;
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

BreviaServerCore::BreviaServerCore() : QObject(nullptr), m_components(CoreComponents::defaults()) {}

BreviaServerCore::~BreviaServerCore()
{
    // A core destroyed without stop() still ends its proxy thread before the thread object goes.
    if (m_reverseProxyThread.isRunning())
        stopReverseProxy();
    setSyncIntake(false);
    if (m_removeWebRtcHook)
        m_removeWebRtcHook();
}

void BreviaServerCore::setComponents(CoreComponents components)
{
    FERROW_ASSERT_THREAD(this);
    m_components = std::move(components);
}

bool BreviaServerCore::refuseAbsentParts() const
{
    bool refused = false;
    if (m_settings.isRestApiEnabled() && !m_components.makeRestApi) {
        Ferrow::Trace::error("BreviaServerCore::init # rest-api/enabled is true, but this build has no REST back end");
        refused = true;
    }
    if (m_settings.isReverseProxyEnabled() && (!m_components.startReverseProxy || !m_components.stopReverseProxy)) {
        Ferrow::Trace::error("BreviaServerCore::init # reverse-proxy/enabled is true, but this build has no reverse proxy");
        refused = true;
    }
    return refused;
}

bool BreviaServerCore::init()
{
    FERROW_ASSERT_THREAD(this);
    if (refuseAbsentParts())
        return false;
    std::atomic<bool>& done = processRegistrationsDone();
    if (!done.load(std::memory_order_acquire)) {
        std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
        if (!done.load(std::memory_order_relaxed)) {
            Korrin::setupQuadrelleSearchPath();
            const QList<Ferrow::ColorPMA> pen =
                parsePresetColors(m_settings.value(QStringLiteral("canvas/default-pen-color-presets")).toString());
            const QList<Ferrow::ColorPMA> noteBackground = parsePresetColors(
                m_settings.value(QStringLiteral("canvas/default-note-background-color-presets")).toString());
            if (m_components.registerOperators)
                m_components.registerOperators(m_settings.autoPinWidgetAfter(), pen, noteBackground);
            done.store(true, std::memory_order_release);
        }
    }
    m_settings.setSqlDocumentTypes(m_components.sqlDocumentTypes ? m_components.sqlDocumentTypes() : QStringList());
    if (m_settings.isReverseProxyEnabled())
        configureForReverseProxy();
    return true;
}

void BreviaServerCore::createServerIfNeeded()
{
    if (m_server)
        return;
    const Korrin::KorrinServer::MigrationLists lists =
        m_components.migrations ? m_components.migrations(m_settings) : Korrin::KorrinServer::MigrationLists();
    // The sync server takes a relayed client's own address from this process's reverse proxy.
    Korrin::setRealIpLookup(&GetReverseProxyRealIp);
    m_server = Korrin::KorrinServer::create(m_settings, lists, nullptr, nullptr);
    m_server->setComponents(Korrin::ServerComponents::defaults());
}

bool BreviaServerCore::start()
{
    FERROW_ASSERT_THREAD(this);
    QElapsedTimer clock;
    clock.start();
    const auto step = [clock](const char* text) {
        Ferrow::Trace::info("BreviaServerCore::start # [STARTUP %.3fs] %s", double(clock.nsecsElapsed()) / 1e9, text);
    };
    step("BreviaServerCore::start entered");
    createServerIfNeeded();
    step("KorrinServer::create returned (schema migrations checked)");
    m_server->overrideServerVersion(Ferrow::VersionString(kServerVersion));
    connect(m_server.get(), &Korrin::KorrinServer::databaseConnectionFailure, this,
            &BreviaServerCore::databaseConnectionFailure, Qt::UniqueConnection);
    connect(m_server.get(), &Korrin::KorrinServer::settingsUpdated, this, &BreviaServerCore::reconfigureHttpFrontend,
            Qt::UniqueConnection);
    if (!m_server->start()) {
        Ferrow::Trace::error("BreviaServerCore::start # Brevia server failed to start");
        return false;
    }
    step("KorrinServer::start returned (DB connected, schemas verified)");

    m_webRtcEnabled = m_settings.value(QStringLiteral("webrtc/enabled"), false).toBool();
    if (m_webRtcEnabled) {
        const QString url = m_settings.value(QStringLiteral("webrtc/media-service-url")).toString();
        if (url.isEmpty()) {
            Ferrow::Trace::error("BreviaServerCore::start # WebRTC is enabled but webrtc/media-service-url is not set");
            m_webRtcEnabled = false;
        } else if (!m_components.attachWebRtcRelay) {
            Ferrow::Trace::error("BreviaServerCore::start # WebRTC is enabled, but this build has no WebRTC signaling relay");
            m_webRtcEnabled = false;
        } else {
            m_webRtcMediaServiceUrl = url.toUtf8();
            Ferrow::Trace::info("BreviaServerCore::start # WebRTC signaling relay enabled, media service: %s",
                                m_webRtcMediaServiceUrl.constData());
            initWebRTCRelayForDocuments();
        }
    }

    // init refused the settings that enable a part this build lacks; a start without init skips it.
    if (m_settings.isRestApiEnabled() && m_components.makeRestApi) {
        m_restapi = m_components.makeRestApi(*m_server, restapiSettings());
        m_restapi->setFinishedHandler([this] { frontendEnded(); });
        m_restapi->start();
        step("Calloway start queued");
    }

    if (m_settings.isReverseProxyEnabled() && m_components.startReverseProxy) {
        connect(m_server.get(), &Korrin::KorrinServer::settingsUpdated, this,
                &BreviaServerCore::reconfigureReverseProxy, Qt::UniqueConnection);
        // The server is ready once the proxy's public port takes connections, which its thread reports.
        return startReverseProxy([step](bool opened) {
            step(opened ? "reverse proxy started (server ready)" : "reverse proxy FAILED to start");
        });
    }
    step("start complete (no reverse proxy configured)");
    return true;
}

void BreviaServerCore::initWebRTCRelayForDocuments()
{
    if (!m_server || !m_components.attachWebRtcRelay)
        return;
    if (m_removeWebRtcHook)
        m_removeWebRtcHook();
    m_removeWebRtcHook = m_components.attachWebRtcRelay(*m_server, m_webRtcMediaServiceUrl);
}

namespace {

// The proxy's hand-over, on its threads: the server passes the socket on to its own thread.
int takeSyncSocket(void* context, int descriptor, const char* clientIp)
{
    Korrin::takeSocket(*static_cast<Korrin::KorrinServer*>(context), descriptor,
                       clientIp ? QString::fromLatin1(clientIp) : QString());
    return 1;
}

// The same for a sync client over TLS: the server goes on with the client's TLS session itself.
int takeSyncTlsSession(void* context, int descriptor, void* session, const char* decrypted, size_t size)
{
    Korrin::takeTlsSession(*static_cast<Korrin::KorrinServer*>(context), descriptor, static_cast<ssl_st*>(session),
                           QByteArray(decrypted, qsizetype(size)));
    return 1;
}

} // namespace

void BreviaServerCore::setSyncIntake(bool on)
{
    // Removed before the server goes: the removal waits for a hand-over under way.
    if (m_components.setReverseProxySyncIntake)
        m_components.setReverseProxySyncIntake(on && m_server ? &takeSyncSocket : nullptr, on ? m_server.get() : nullptr);
    if (m_components.setReverseProxySyncTlsIntake)
        m_components.setReverseProxySyncTlsIntake(on && m_server ? &takeSyncTlsSession : nullptr,
                                                  on ? m_server.get() : nullptr);
}

bool BreviaServerCore::startReverseProxy(std::function<void(bool opened)> started)
{
    setSyncIntake(true);
    m_reverseProxyWorker = new QObject;
    m_reverseProxyWorker->moveToThread(&m_reverseProxyThread);
    m_reverseProxyThread.start();
    // Built here, on the core's thread, so that the proxy thread never reads settings the core may change.
    const QByteArray text = reverseProxySettings().toUtf8();
    const auto startProxy = m_components.startReverseProxy;
    QMetaObject::invokeMethod(
        m_reverseProxyWorker,
        [this, startProxy, text, started] {
            Ferrow::Trace::info("BreviaServerCore::startReverseProxy # We are about to start reverse proxy");
            auto opened = std::make_shared<std::atomic<bool>>(false);
            const int code = startProxy(ReverseProxyLogger::table(), text.constData(), [started, opened] {
                if (!opened->exchange(true))
                    started(true);
            });
            // A run that ended before its public port opened never started.
            if (!opened->exchange(true))
                started(false);
            reverseProxyEnded(code);
        },
        Qt::QueuedConnection);
    return true;
}

void BreviaServerCore::reverseProxyEnded(int code)
{
    if (code == 0)
        return;
    Ferrow::Trace::error("BreviaServerCore::startReverseProxy # Reverse proxy returned error %d", code);
    // Raised on the core's thread: the receivers end the event loop the core runs in.
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (code == 2)
                emit reverseProxyConfigurationError();
            else
                emit reverseProxyFailure();
        },
        Qt::QueuedConnection);
}

void BreviaServerCore::frontendEnded()
{
    // Called on the front end's thread; the failure reaches the core's thread queued.
    QMetaObject::invokeMethod(this, [this] { emit httpFrontendFailure(); }, Qt::QueuedConnection);
}

void BreviaServerCore::stopReverseProxy()
{
    if (m_reverseProxyWorker) {
        m_reverseProxyWorker->deleteLater();
        m_reverseProxyWorker = nullptr;
    }
    if (!m_reverseProxyThread.isRunning()) {
        if (m_components.stopReverseProxy)
            m_components.stopReverseProxy();
        return;
    }
    m_reverseProxyThread.quit();
    // A stop that comes before the posted start call has entered the proxy finds nothing to stop; it is
    // repeated until the thread has ended.
    do {
        if (m_components.stopReverseProxy)
            m_components.stopReverseProxy();
    } while (!m_reverseProxyThread.wait(100));
}

void BreviaServerCore::drainQueuedWork()
{
    Ferrow::BGThread::instance()->waitAll();
    if (!m_server)
        return;
    if (const std::shared_ptr<Korrin::SqlConnection>& sql = m_server->sqlConnection()) {
        auto barrier = std::make_shared<std::promise<void>>();
        std::future<void> passed = barrier->get_future();
        sql->add([barrier] { barrier->set_value(); });
        try {
            passed.get();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("BreviaServerCore::stop # The SQL connection's queue ended early: %s", e.what());
        }
    }
    if (const std::shared_ptr<Korrin::MainThreadExecutor>& executor = m_server->mainThreadExecutor())
        executor->drain();
}

bool BreviaServerCore::stop()
{
    FERROW_ASSERT_THREAD(this);
    Ferrow::Trace::info("BreviaServerCore::stop # Shutting down QV Brevia server");
    if (m_settings.isReverseProxyEnabled())
        stopReverseProxy();
    setSyncIntake(false);
    if (m_restapi)
        m_restapi->stop();
    // With or without the REST back end, work already queued runs before the sync server stops.
    drainQueuedWork();
    m_restapi.reset();
    m_webRtcEnabled = false;
    if (m_removeWebRtcHook) {
        m_removeWebRtcHook();
        m_removeWebRtcHook = nullptr;
    }
    bool stored = true;
    if (m_server) {
        stored = m_server->stop();
        m_server->disconnect(this);
        m_server.reset();
    }
    // Said on stderr too, as the log file may sit on the disk that is full.
    if (!stored)
        Ferrow::Trace::fatal("BreviaServerCore::stop # The server stopped with accepted changes that could not be "
                             "stored; they are lost");
    return stored;
}

void BreviaServerCore::clearDb()
{
    FERROW_ASSERT_THREAD(this);
    Korrin::KorrinServer::clearDb(m_settings);
}

void BreviaServerCore::runGC()
{
    FERROW_ASSERT_THREAD(this);
    if (m_restapi)
        m_restapi->runGC();
}

QString BreviaServerCore::restapiSettings() const
{
    QJsonObject o;
    o.insert(QStringLiteral("BindAddress"), m_settings.restApiAddress());
    o.insert(QStringLiteral("Port"), m_settings.restapiPort());
    o.insert(QStringLiteral("KeepAlive"), m_settings.restapiKeepaliveTimeout());
    o.insert(QStringLiteral("SamlEnabled"), m_settings.isSamlEnabled());
    o.insert(QStringLiteral("IdpEntityID"), m_settings.idpEntityId());
    o.insert(QStringLiteral("IdpCertSHA256Fingerprint"), m_settings.idpCertFinderprint());
    o.insert(QStringLiteral("AcsURL"), m_settings.acsUrl());
    o.insert(QStringLiteral("SpEntityID"), m_settings.spEntityId());
    o.insert(QStringLiteral("IdpCertPEM"), m_settings.idpCertPem());
    // The front end behind the proxy holds and times request bodies as the proxy does.
    o.insert(QStringLiteral("ClientBodyTimeoutSec"), m_settings.value(QStringLiteral("reverse-proxy/client-body-timeout"), 60).toInt());
    o.insert(QStringLiteral("HeldBodyBudgetKiB"), m_settings.value(QStringLiteral("reverse-proxy/held-body-budget"), 0).toInt());
    return jsonText(o);
}

QString BreviaServerCore::reverseProxySettings() const
{
    const QUrl external = m_settings.externalURL();
    const auto byName = [this](const char* key) { return m_settings.value(QLatin1String(key), QString()).toString(); };
    QJsonObject o;
    o.insert(QStringLiteral("BindAddress"), m_settings.reverseProxyAddress());
    o.insert(QStringLiteral("Port"), m_settings.reverseProxyPort());
    o.insert(QStringLiteral("RedirectHost"), external.host(QUrl::FullyDecoded));
    o.insert(QStringLiteral("SslCertFile"), m_settings.sslCertificateFile());
    o.insert(QStringLiteral("SslKeyFile"), m_settings.sslCertificateKeyFile());
    o.insert(QStringLiteral("SslChainFile"), m_settings.sslCertificateChainFile());
    o.insert(QStringLiteral("BreviaServerHost"), m_settings.tcpAddress());
    o.insert(QStringLiteral("BreviaServerPort"), m_settings.tcpPort());
    o.insert(QStringLiteral("SSLEnabled"), m_settings.isSslAccessEnabled());
    o.insert(QStringLiteral("HTTPRedirectEnabled"), m_settings.isHttpRedirectEnabled());
    o.insert(QStringLiteral("HTTPRedirectPort"), m_settings.httpRedirectPort());
    o.insert(QStringLiteral("RestapiHost"), m_settings.restApiAddress());
    o.insert(QStringLiteral("RestapiPort"), m_settings.restapiPort());
    o.insert(QStringLiteral("DashboardURL"), m_settings.dashboardURL().toString());
    o.insert(QStringLiteral("StaticPath"), byName("reverse-proxy/web-client-path"));
    o.insert(QStringLiteral("SessionSecret"), byName("reverse-proxy/session-secret"));
    o.insert(QStringLiteral("BreviaMediaURL"), byName("reverse-proxy/brevia-media-url"));
    o.insert(QStringLiteral("ExternalURL"), external.toString());
    o.insert(QStringLiteral("SamlEnabled"), m_settings.isSamlEnabled());
    o.insert(QStringLiteral("IdpTargetURL"), m_settings.idpTargetUrl());
    o.insert(QStringLiteral("SpEntityID"), m_settings.spEntityId());
    o.insert(QStringLiteral("AcsURL"), m_settings.acsUrl());
    // How long a client of the public port may take over a request head, stay quiet between requests
    // and pause inside a body.
    const auto seconds = [this](const char* key, int fallback) {
        return m_settings.value(QLatin1String(key), fallback).toInt();
    };
    o.insert(QStringLiteral("ClientHeaderTimeoutSec"), seconds("reverse-proxy/client-header-timeout", 60));
    o.insert(QStringLiteral("ClientKeepAliveTimeoutSec"), seconds("reverse-proxy/client-keepalive-timeout", 75));
    o.insert(QStringLiteral("ClientBodyTimeoutSec"), seconds("reverse-proxy/client-body-timeout", 60));
    // How many HTTP connections one client address and all clients may hold, and how much of the
    // bodies read whole may be held at once; 0 leaves the proxy's defaults.
    o.insert(QStringLiteral("MaxConnectionsPerAddress"), seconds("reverse-proxy/max-connections-per-address", 0));
    o.insert(QStringLiteral("MaxConnections"), seconds("reverse-proxy/max-connections", 0));
    o.insert(QStringLiteral("HeldBodyBudgetKiB"), seconds("reverse-proxy/held-body-budget", 0));
    // The web gateway's bound on its browser sessions; 0 keeps the gateway's own.
    o.insert(QStringLiteral("MaxSessions"), m_settings.value(QStringLiteral("reverse-proxy/max-sessions"), 0).toInt());
    return jsonText(o);
}

void BreviaServerCore::configureForReverseProxy()
{
    FERROW_ASSERT_THREAD(this);
    m_settings.setTcpAddress(QStringLiteral("127.0.0.1"));
    // None of the ports is bound yet, so the kernel may hand out a port that the proxy is about to listen
    // on, or the same free port twice; the proxy or the REST front end would then fail to listen.
    std::vector<int> taken{m_settings.reverseProxyPort()};
    if (m_settings.isHttpRedirectEnabled())
        taken.push_back(m_settings.httpRedirectPort());
    const auto freePort = [&taken] {
        quint16 port = Ferrow::TCPServerSocket::randomOpenTCPPort();
        for (int attempt = 0; attempt < 16 && port != 0 && std::count(taken.begin(), taken.end(), port) > 0; ++attempt)
            port = Ferrow::TCPServerSocket::randomOpenTCPPort();
        taken.push_back(port);
        return port;
    };
    const quint16 tcpPort = freePort();
    const quint16 restPort = freePort();
    m_settings.setTcpPort(tcpPort);
    m_settings.setRestApiAddress(QStringLiteral("127.0.0.1"));
    m_settings.setRestapiPort(restPort);
}

void BreviaServerCore::reconfigureHttpFrontend()
{
    FERROW_ASSERT_THREAD(this);
    if (!m_server) {
        Ferrow::Trace::error("BreviaServerCore::reconfigureHttpFrontend # KorrinServer is null");
        return;
    }
    m_settings = m_server->settings();
    if (m_components.updateHttpFrontendSettings)
        m_components.updateHttpFrontendSettings(restapiSettings().toUtf8().constData());
}

void BreviaServerCore::reconfigureReverseProxy()
{
    FERROW_ASSERT_THREAD(this);
    if (!m_server) {
        Ferrow::Trace::error("BreviaServerCore::reconfigureReverseProxy # KorrinServer is null");
        return;
    }
    m_settings = m_server->settings();
    if (m_components.updateReverseProxySettings)
        m_components.updateReverseProxySettings(reverseProxySettings().toUtf8().constData());
}

} // namespace BreviaServer
