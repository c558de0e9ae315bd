/*
 * Sets the back end up, runs the HTTP front end on a thread and takes it down again. The
 * constructor wires the registry's access checks, two timers and the listeners for revoked tokens
 * and changed or deleted users, so this upkeep is armed before start() is called. start()
 * publishes the object as context of the static callback table, then queues the front end's entry
 * call on the worker's thread; requests come back through the thunks in that table. stop() signals
 * the front end and blocks until the thread has ended.
 */
#include "Calloway/gateway/Calloway.h"

#include "Calloway/gateway/CanvasReadAccess.h"
#include "Calloway/gateway/TokenCache.h"

#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"
#include "core/MainThreadExecutor.h"
#include "ferrow/Trace.h"
#include "server/KorrinServer.h"

#include <QMetaObject>

namespace Calloway {

namespace {

constexpr int kUpdateIntervalMs = 10;
constexpr int kCleanupIntervalMs = 5000;
// How often stop() repeats the stop signal while it waits: a start task that had not yet entered the
// front end when the first signal went out still receives one.
constexpr unsigned long kStopRepeatMs = 20;

} // namespace

Calloway::Calloway(Korrin::KorrinServer& server, const QString& frontendSettings)
    : m_server(server)
    , m_serverVersion(server.serverVersion().str())
    , m_serverId(server.serverId())
    , m_connectionManager(server)
    , m_settings(frontendSettings)
    , m_tokenCache(std::make_unique<TokenCache>(server))
    , m_registry(ModelRegistry::Services{server.mainThreadExecutor().get(), server.userManager(), server.authHandler(),
                                         [this](int requestId, FxErrorCodeEnum code, const QString& message) {
                                             sendErrorStatus(requestId, code, message);
                                         }})
{
    m_registry.setCanvasReadCheck([this](const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId) {
        return CanvasReadAccess(m_server).mayRead(caller, canvasId);
    });
    m_registry.setCanvasEditCheck([this](const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId) {
        return CanvasReadAccess(m_server).mayEdit(caller, canvasId);
    });
    connect(&m_updateTimer, &QTimer::timeout, this, &Calloway::update);
    m_updateTimer.start(kUpdateIntervalMs);
    // Qt calls slots in the order they were connected, so a cleanup tick drops unused documents
    // before it renews the tokens of the subscribers that remain.
    connect(&m_cleanupTimer, &QTimer::timeout, this, &Calloway::unsubscribeUnusedDocuments);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &Calloway::renewActiveSubscribersTokens);
    m_cleanupTimer.start(kCleanupIntervalMs);

    Futures::Executor* executor = mainThreadExecutor();
    // The listeners are tied to m_lifetime through a weak reference and are given the main-thread
    // executor, because their handlers change registries that belong to that thread.
    if (const auto auth = m_server.authHandler())
        auth->tokenDeleted.addListener(m_lifetime.weak(), executor,
                                       [this](Korrin::TokenHash hash, Korrin::TokenFlags, int) { onTokenRevoked(hash); });
    if (Korrin::UserManager* users = m_server.userManager()) {
        users->userUpdated.addListener(m_lifetime.weak(), executor,
                                       [this](Korrin::User user, bool force) { onUserChanged(user, force); });
        users->userDeleted.addListener(m_lifetime.weak(), executor, [this](int userId) { onUserDeleted(userId); });
    }
}

// Defined here because the header only forward-declares TokenCache, and destroying the unique_ptr
// needs the complete type.
Calloway::~Calloway() = default;

Futures::Executor* Calloway::mainThreadExecutor() const
{
    return m_server.mainThreadExecutor().get();
}

Ferrow::TimeStamp Calloway::currentServerTime() const
{
    return Ferrow::TimeStamp::currentTime();
}

FxCallowayIntf* Calloway::callbackTable()
{
    // Filled by position, so the order must match the fields of FxCallowayIntf. The compiler won't
    // catch every swap: the login, SAML login and logout thunks share one signature. The leading
    // null is the context, set by start().
    static FxCallowayIntf table = {
        nullptr,
        &Calloway::unsubscribeThunk,
        &Calloway::getServerInfoThunk,
        &Calloway::getDocumentThunk,
        &Calloway::getDocumentListThunk,
        &Calloway::setDocumentThunk,
        &Calloway::createDocumentThunk,
        &Calloway::deleteDocumentThunk,
        &Calloway::getElementThunk,
        &Calloway::getElementListThunk,
        &Calloway::getAssetThunk,
        &Calloway::setElementThunk,
        &Calloway::createElementThunk,
        &Calloway::deleteElementThunk,
        &Calloway::loginThunk,
        &Calloway::samlLoginThunk,
        &Calloway::logoutThunk,
        &Calloway::getMipmapInfoThunk,
        &Calloway::getMipmapLevelThunk,
        &Calloway::getAssetByHashThunk,
        &Calloway::checkTokenThunk,
    };
    return &table;
}

FxClientLoggerIntf* Calloway::loggerTable()
{
    // Error comes before warning here; all four functions have the same signature, so a wrong
    // order would compile and mislabel the log lines.
    static FxClientLoggerIntf table = {&Calloway::logDebug, &Calloway::logInfo, &Calloway::logError,
                                       &Calloway::logWarning};
    return &table;
}

void Calloway::logDebug(const char* message)
{
    // The message is passed as an argument to "%s", so a percent sign in it is printed as it
    // stands; null gives an empty line.
    Ferrow::Trace::traceMsg("RestapiFrontend", Ferrow::Trace::Debug, "%s", message ? message : "");
}

void Calloway::logInfo(const char* message)
{
    Ferrow::Trace::traceMsg("RestapiFrontend", Ferrow::Trace::Info, "%s", message ? message : "");
}

void Calloway::logError(const char* message)
{
    Ferrow::Trace::traceMsg("RestapiFrontend", Ferrow::Trace::Error, "%s", message ? message : "");
}

void Calloway::logWarning(const char* message)
{
    Ferrow::Trace::traceMsg("RestapiFrontend", Ferrow::Trace::Warning, "%s", message ? message : "");
}

void Calloway::start()
{
    // Created without a parent, since Qt does not move an object that has one to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_frontendThread);
    m_frontendThread.start(QThread::InheritPriority);
    // Set before the start task is queued, so the front end cannot call a thunk while the context
    // is still null.
    callbackTable()->calloway = this;
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Info, "Calloway::start # Starting the HTTP front end");
            const QByteArray settings = m_settings.toUtf8();
            const int32_t result = StartHttpFrontend(loggerTable(), callbackTable(), settings.constData());
            if (result != 0) {
                Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Http frontend returned error %d", result);
                emit finished();
            }
        },
        Qt::QueuedConnection);
}

void Calloway::stop()
{
    StopHttpFrontend();
    if (m_worker) {
        // Deleted on its own thread, at the latest when that thread finishes.
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    m_frontendThread.quit();
    // wait() gives false on a timeout, so a thread that needs 50 ms more gets two further signals,
    // at about 20 and 40 ms. It gives true at once for a thread that was never started.
    while (!m_frontendThread.wait(kStopRepeatMs))
        StopHttpFrontend();
}

void Calloway::update()
{
    m_connectionManager.update();
}

} // namespace Calloway
