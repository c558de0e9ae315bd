/*
 * Runs the client end of one server connection. connect() picks a transport by URL scheme and
 * starts a handshake on it; handShakeFinished() then creates the handlers for nodes, documents,
 * video and assets and publishes the new state through setState(). A lost link leads to a
 * temporary failure, a timer and a new handshake on a second transport, whose link the first one
 * adopts, until the failure has lasted m_completeFailureMs and becomes permanent. Outgoing
 * messages wait in one queue per stream for sendOutgoingMessages(), and processIncomingMessages()
 * hands incoming ones to the handlers. The object must be owned by a shared pointer before init()
 * is called, and nearly everything here belongs to the main thread.
 */
#include "client/ClientToServerConnectionInternal.h"

#include "assets/AssetSyncHandler.h"
#include "client/ClientAssetTransfers.h"
#include "client/ClientDocumentHandler.h"
#include "client/ClientFlushHandler.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientObjectMap.h"
#include "client/ClientHandShakeHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientVideoChannelHost.h"
#include "client/ConnectionManagerInternal.h"
#include "client/Documents.h"
#include "client/ReconnectionHelper.h"
#include "core/MainThreadExecutor.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageObject.h"
#include "video/ClientVideoStreamHandler.h"

#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ostrel/FlagNames.h"
#include "tolvik/SlowSocket.h"
#include "tolvik/TransportManagerQIODevice.h"
#include "tolvik/TransportManagerSSL.h"
#include "tolvik/TransportManagerTCP.h"
#include "varnet/DeleteLater.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>

namespace Korrin {

// Atomic because totalConnectionCount() reads it without asserting the main thread.
std::atomic<int> ClientToServerConnectionInternal::s_totalConnections{0};

namespace {

// The error flags have no names of their own.
const Ostrel::FlagNames* errorFlagNames()
{
    // Static, so the returned pointer stays valid for the rest of the program and every connection
    // gets the same object.
    static const Ostrel::FlagNames names{};
    return &names;
}

// Qt's coarse timers may be off by about 5%, which is tolerable only for long waits: 2000 ms may
// drift by some 100 ms, while 1999 ms still gets a precise timer.
Qt::TimerType timerTypeFor(unsigned int ms)
{
    return ms >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer;
}

} // namespace

// The listeners capture a bare this, as the attributes are members and weak_from_this() is still
// empty during construction. Anything that needs a weak pointer to this object has to wait for
// init().
ClientToServerConnectionInternal::ClientToServerConnectionInternal(ClientToServerConnection* host,
                                                                   std::shared_ptr<ConnectionManagerInternal> manager)
    : m_host(host)
    , m_documents(std::make_shared<Documents>())
    , m_latestErrorString(nullptr, "latest-error-string")
    , m_latestErrorFlags(nullptr, "latest-error-flags", errorFlagNames())
    , m_writer(m_bundle, &m_statistics, 0)
    , m_manager(manager)
    , m_assetTransfers(std::make_unique<ClientAssetTransfers>(*this))
    , m_objectMap(std::make_unique<ClientObjectMap>())
{
    eventAddOut("state-changed");
    m_latestErrorString.addListener(
        [this](Ostrel::Attribute*, int) {
            if (m_host)
                m_host->latestErrorStringChanged.raise(m_latestErrorString.value());
        },
        Ostrel::Attribute::ROLE_CHANGE);
    m_latestErrorFlags.addListener(
        [this](Ostrel::Attribute*, int) {
            if (m_host)
                m_host->latestErrorFlagsChanged.raise(m_latestErrorFlags.flags());
        },
        Ostrel::Attribute::ROLE_CHANGE);
    ++s_totalConnections;
}

ClientToServerConnectionInternal::~ClientToServerConnectionInternal()
{
    --s_totalConnections;
    // The transport is shared and can outlive this object, so its receivers are detached first.
    // The handshake handler is shared too and was created with a reference to this object, hence
    // its reset below.
    if (m_transport)
        m_transport->setAllReceivers(nullptr);
    if (m_handShakeHandler)
        m_handShakeHandler->resetConnection();
}

void ClientToServerConnectionInternal::init()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The lambda holds its own copy of the weak manager pointer, so the m_manager.reset() in
    // close() does not stop the counting as long as the manager lives.
    if (m_host)
        m_host->downloadStateChanged.addListener(weak_from_this(), [manager = m_manager](const QByteArray& hash,
                                                                                         bool started) {
            if (const std::shared_ptr<ConnectionManagerInternal> counts = manager.lock())
                counts->syncDownload(hash, started);
        });
}

int ClientToServerConnectionInternal::totalConnectionCount()
{
    return s_totalConnections.load();
}

void ClientToServerConnectionInternal::setInternal(bool internal)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_internal = internal;
    if (internal)
        m_serverUrl = ClientToServerConnection::internalUrl();
    // The version is held here, in the writer and in the handshake handler, so all three are
    // updated together.
    m_protocolVersion = kInternalProtocolVersion;
    m_writer.setProtocolVersion(kInternalProtocolVersion);
    if (m_handShakeHandler)
        m_handShakeHandler->setProtocolVersion(kInternalProtocolVersion);
}

// Needs shared ownership, since shared_from_this() throws without it. Turning it on twice keeps
// the existing helper. The timer of orderReconnectAfterTimeout() does not consult this helper.
void ClientToServerConnectionInternal::setAutoReconnect(bool on)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (on && !m_reconnector)
        m_reconnector = std::make_shared<ReconnectionHelper>(shared_from_this());
    else if (!on)
        m_reconnector.reset();
}

void ClientToServerConnectionInternal::setLatestError(ErrorFlags flags, const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The text goes first, so a listener to the flags that reads the text finds the one belonging
    // to those flags. A successful handshake passes its own flag and text through here as well,
    // replacing the previous error.
    m_latestErrorString.setValue(text, Ostrel::Attribute::EXPLICIT);
    m_latestErrorFlags.setFlags(flags, Ostrel::Attribute::EXPLICIT);
}

// False means that no transport could be made for the URL. True only means that the attempt has
// started; its outcome arrives later as a state change.
bool ClientToServerConnectionInternal::connect(const QUrl& url)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QString password = url.password(QUrl::FullyDecoded);
    // The password is kept apart and removed from the stored URL. reconnect() comes back here with
    // that stripped URL, and the test for empty keeps the password of the first call from being
    // overwritten.
    if (!password.isEmpty())
        m_connectionPassword = password;
    m_serverUrl = url;
    m_serverUrl.setPassword(QString());
    // Each attempt, reconnections included, starts its own timer. A timer that fires ends the
    // connection only if the failure has lasted long enough by then, whichever attempt started it.
    startPermanentFailureTimer(m_completeFailureMs);

    if (url.scheme().isEmpty()) {
        m_serverUrl.clear();
        // toDisplayString() leaves the password out of the message.
        emitErrorLater(QStringLiteral("No scheme specified in the URL (%1)").arg(url.toDisplayString()));
        return false;
    }
    // Shared by all connections, so transport names differ across them: the first is
    // "client-transport-001".
    static int transportCounter = 1;
    const QString name = QString::asprintf("client-transport-%.3d", transportCounter++);
    const QString scheme = url.scheme();
    std::shared_ptr<Tolvik::TransportManager> transport;
    if (scheme == QLatin1String("tcp")) {
        auto tcp = std::make_shared<Tolvik::TransportManagerTCP>(name, false);
        tcp->init(url);
        transport = tcp;
    } else if (scheme == QLatin1String("ssl")) {
        auto ssl = std::make_shared<Tolvik::TransportManagerSSL>(name, false);
        // Without a handler of the application's, certificate errors are refused.
        TlsErrorHandler handler = m_tlsErrorHandler;
        if (!handler)
            handler = [](QList<QSslError>, std::function<void(bool)> decide) { decide(false); };
        ssl->setTlsErrorHandler(std::move(handler));
        ssl->setCaCertificates(m_caCertificates);
        ssl->init(url);
        transport = ssl;
    } else if (scheme == QLatin1String("delayedtcp")) {
        auto device = std::make_shared<Tolvik::TransportManagerQIODevice>(name, false);
        device->setPeerAddress(url);
        auto* socket = new QTcpSocket();
        socket->connectToHost(url.host(), static_cast<quint16>(url.port()), QIODevice::ReadWrite,
                              QAbstractSocket::AnyIPProtocol);
        // For example, "delay=50&bandwidth=10" gives 50 ms and 10 Mbit/s; a missing item takes its
        // default of 200 or 100. Text that is not a number becomes 0, not the default.
        const QUrlQuery query(url);
        const float delayMs = query.hasQueryItem(QStringLiteral("delay"))
            ? query.queryItemValue(QStringLiteral("delay")).toFloat()
            : 200.0f;
        const float bandwidth = query.hasQueryItem(QStringLiteral("bandwidth"))
            ? query.queryItemValue(QStringLiteral("bandwidth")).toFloat()
            : 100.0f;
        auto* slow = new Tolvik::TransportTestUtils::SlowSocket(socket);
        // Gives the socket to the slow wrapper, which deletes it along with itself.
        socket->setParent(slow);
        // The wrapper is given seconds and bytes per second: 200 ms becomes 0.2, and 100 Mbit/s
        // becomes 100 * 1024 * 1024 / 8 = 13107200.
        slow->setDelay(delayMs / 1000.0);
        slow->setBandWidth(static_cast<qint64>(bandwidth * 1024 * 1024 * 0.125));
        Ferrow::Trace::info("Using a delayed connection to %s:%d, delay: %.0f ms, bandwidth: %.3f Mbit/s",
                            qUtf8Printable(url.host()), url.port(), double(delayMs), double(bandwidth));
        device->setDevice(slow);
        std::weak_ptr<Tolvik::TransportManagerQIODevice> weak = device;
        // The handshake waits for the wrapper's connected signal. The weak pointer keeps this
        // signal connection from holding the transport alive.
        QObject::connect(slow, &Tolvik::TransportTestUtils::SlowSocket::connected, [weak] {
            if (auto t = weak.lock())
                t->startHandShake();
        });
        transport = device;
    } else {
        emitErrorLater(QStringLiteral("Unsupported scheme for connection: \"%1\"").arg(scheme));
        return false;
    }
    return connect(std::move(transport));
}

bool ClientToServerConnectionInternal::connect(std::shared_ptr<Tolvik::TransportManager> transport)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Starts the failure clock with the first attempt. Later attempts find it running and leave
    // it, so the limit covers the whole outage and not one attempt; setState() clears it on
    // Connected.
    if (m_failingSince == Ferrow::TimeStamp())
        m_failingSince = Ferrow::TimeStamp::currentTime();
    if (!transport)
        return true;
    // The first transport stays m_transport for the life of this object. On a reconnection the new
    // transport goes only to the handshake handler, and handShakeFinished() moves its link into
    // m_transport if the handshake succeeds.
    if (!m_transport) {
        m_transport = transport;
        m_flushHandler = std::make_unique<ClientFlushHandler>(*this, transport);
        m_transport->eventAddListener("state-changed", this, Ostrel::Node::SYNCHRONOUS,
                                      [this](const Ferrow::BinaryData&) {
                                          if (m_host)
                                              transportManagerStateChanged();
                                      });
    }
    if (m_handShakeHandler) {
        m_handShakeHandler->resetConnection();
        // The old handler is detached only if it is still the receiver, so that another receiver
        // set on the stream in the meantime is left in place.
        if (m_transport->receiver(STREAM_HAND_SHAKE) == m_handShakeHandler.get())
            m_transport->setReceiver(STREAM_HAND_SHAKE, nullptr);
    }
    m_handShakeHandler = ClientHandShakeHandler::create(*this, transport);
    // The flag is true once an earlier handshake has supplied a reconnect token, so a first
    // connection passes false.
    m_handShakeHandler->startHandShake(!m_reconnectToken.isEmpty());
    return true;
}

// Takes the result of a handshake: logs a failure, stores the error and the server's identity,
// resumes the old link if this was a reconnection, creates the handlers, and publishes the state
// last, so that listeners to "connected" find the handlers in place.
void ClientToServerConnectionInternal::handShakeFinished(ClientHandShakeHandler* handler, ErrorFlags flag,
                                                         const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Tolvik::TransportManager>& handlerTransport = handler->transport();
    if (!flag.isEmpty() && !handler->succeeded()) {
        const QByteArray peer = handlerTransport->peerAddress();
        // A peer already marked as failing is logged at debug level, so repeated attempts do not
        // fill the log with errors. setState() clears the mark on Connected, after which the next
        // failure can be an error again.
        if (Tolvik::TransportManager::hasConnectionFailure(peer))
            Ferrow::Trace::debug("Handshake to server at %s %p finished with error: %s(%d)", peer.constData(),
                                 static_cast<const void*>(handlerTransport.get()), qUtf8Printable(text), int(flag.value()));
        else
            Ferrow::Trace::error("Handshake to server at %s %p finished with error: %s(%d)", peer.constData(),
                                 static_cast<const void*>(handlerTransport.get()), qUtf8Printable(text), int(flag.value()));
    }
    // connect() may have replaced this handler while its handshake was still under way; only the
    // current handler may change the state.
    if (handler != m_handShakeHandler.get()) {
        Ferrow::Trace::error("ClientToServerConnectionInternal::handShakeFinished # Obsolete handler");
        return;
    }
    std::shared_ptr<ClientToServerConnection> host = m_host ? m_host->weak_from_this().lock() : nullptr;
    if (!host) {
        Ferrow::Trace::error("ClientToServerConnectionInternal::handShakeFinished # internal connection does not have host");
        return;
    }
    // The host may not die in the middle of this; if this was its last reference it goes on the main thread.
    Varnet::deleteLaterInMainThread(std::shared_ptr<ClientToServerConnection>(host));

    setLatestError(flag, text);
    // A resumed session keeps the identity it received in its full handshake.
    if (!handler->isReconnect()) {
        m_serverVersion = handler->serverVersion();
        m_serverId = handler->serverId();
        m_userId = static_cast<unsigned int>(handler->userId());
        m_username = handler->username();
        m_tokenHash = handler->tokenHash();
    }
    // A reply without a token keeps the old one, which the next attempt then uses.
    if (!handler->reconnectToken().isEmpty())
        m_reconnectToken = handler->reconnectToken();
    // The handlers were created with m_transport, so the new link is moved into that transport and
    // they carry on without being rebuilt.
    if (m_reconnecting && handler->state() == Connected && handlerTransport != m_transport) {
        // Before the queued data goes out on the new link: the upload chunks queued behind the gap are dropped.
        m_assetTransfers->linkResumed();
        m_transport->adopt(handlerTransport, QByteArray());
        // Later settings and the server's shutdown notice arrive on the resumed link.
        m_transport->setReceiver(STREAM_HAND_SHAKE, handler);
        handler->markSucceeded();
    }
    if (handler->state() == Connected) {
        // close() drops the manager, so a handshake that finishes after it stops here without
        // publishing a state.
        const std::shared_ptr<ConnectionManagerInternal> manager = m_manager.lock();
        if (!manager) {
            Ferrow::Trace::warning("ClientToServerConnectionInternal::handShakeFinished # NULL manager");
            return;
        }
        manager->setServerId(host->serverUrl(), m_serverId);
        // The node, document and video handlers are created on the first success and kept across
        // reconnections. Only the asset sync handler is made anew for each successful handshake.
        if (!m_nodeSyncHandler)
            m_nodeSyncHandler = std::make_unique<ClientNodeSyncHandler>(*this, m_transport);
        if (!m_documentHandler)
            m_documentHandler = std::make_shared<ClientDocumentHandler>(*this, m_transport);
        if (!m_videoHandler) {
            m_videoHost = std::make_shared<ClientVideoChannelHost>(weak_from_this());
            m_videoHandler = std::make_shared<ClientVideoStreamHandler>(m_transport, m_protocolVersion, m_connectionId,
                                                                        m_videoHost);
        }
        // The downloads the previous link carried end with what arrived, to be asked for again from there.
        if (m_assetSyncHandler)
            m_assetSyncHandler->endTransfers();
        m_assetSyncHandler = AssetSyncHandler::create(m_assetTransfers->assetReader(), m_transport, manager->assetStorage(),
                                                      manager->mainThreadExecutor().get(), m_statistics,
                                                      m_protocolVersion, 0);
        // Opens processIncomingMessages(), which returns at once until the handlers exist.
        m_handlersReady = true;
        handler->markSucceeded();
    } else if (handler->state() == ConnectionFailedTemporary) {
        orderReconnectAfterTimeout();
    }
    // Permanent failure is final here: a handshake that finishes late cannot bring the connection
    // back.
    if (m_state != ConnectionFailedPermanent)
        setState(handler->state());
}

bool ClientToServerConnectionInternal::selectProtocol(const QByteArray& protocol)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!supportedProtocols().contains(protocol)) {
        Ferrow::Trace::error("ClientToServerConnectionInternal::selectProtocol # Failed to set protocol with %s",
                             protocol.constData());
        return false;
    }
    // Reached only for a supported protocol; an unsupported one leaves the versions here and in
    // the writer as they were.
    m_protocolVersion = static_cast<unsigned int>(versionInt(protocol.constData()));
    m_writer.setProtocolVersion(m_protocolVersion);
    return true;
}

void ClientToServerConnectionInternal::setSharedServerConfig(const ServerConfig& config)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_sharedServerConfig = config;
    // A decoded copy, which therefore remains when setState() clears the config on a permanent
    // failure.
    m_serverEndonym = QString::fromUtf8(m_sharedServerConfig.value("system/server-name"));
    if (m_host)
        m_host->serverConfigChanged.raise();
}

Ferrow::BinaryData ClientToServerConnectionInternal::stateData(ConnectionState state)
{
    Ferrow::BinaryData data;
    data.writeInt32(state);
    return data;
}

// Changes the state and tells, in order, the document handler, the host's listeners and this
// object's own listeners. Setting the current state again does nothing, and without a host the
// state does not change at all. Listeners may call back into this object, so m_host is tested
// again after the events.
void ClientToServerConnectionInternal::setState(ConnectionState newState)
{
    if (newState == m_state || !m_host)
        return;
    const ConnectionState previous = m_state;
    m_state = newState;
    // On a permanent failure the document handler is told further down instead, after the waiting
    // requests have failed and its documents are invalidated.
    if (m_documentHandler && newState != ConnectionFailedPermanent)
        m_documentHandler->connectionStateChanged(newState);
    m_host->eventSend("state-changed", stateData(newState));
    // Sends m_state rather than newState: if a listener to the event above has changed the state,
    // this one carries the current value.
    eventSend("state-changed", stateData(m_state));
    if (!m_host)
        return;
    if (newState == Connected) {
        m_failingSince = Ferrow::TimeStamp();
        m_host->eventSend("connected");
        if (m_transport)
            Tolvik::TransportManager::clearConnectionFailure(m_transport->peerAddress());
        return;
    }
    // Sent only on leaving Connected, so an attempt that never got through raises "state-changed"
    // alone.
    if (previous == Connected && m_host)
        m_host->eventSend("disconnected");
    if (newState == ConnectionFailedPermanent) {
        if (m_failingSince == Ferrow::TimeStamp())
            m_failingSince = Ferrow::TimeStamp::currentTime();
        m_sharedServerConfig.clear();
        // Nothing will answer what is still waiting: fail it now rather than leave it hanging.
        if (m_flushHandler)
            m_flushHandler->failPendingRequests(QStringLiteral("Connection failed"));
        m_assetTransfers->failPendingDownloads();
        if (m_documentHandler) {
            m_documentHandler->invalidateAllDocuments();
            m_documentHandler->connectionStateChanged(newState);
        }
        return;
    }
    // Any other state starts the failure clock or, once the limit is reached, calls this method
    // again to make the failure permanent. With a limit of 30000 ms, 29999 ms of failing stays
    // temporary and 30000 ms does not; listeners then get a second "state-changed".
    if (m_failingSince == Ferrow::TimeStamp())
        m_failingSince = Ferrow::TimeStamp::currentTime();
    else if (millisecondsFailing() >= int64_t(m_completeFailureMs))
        setState(ConnectionFailedPermanent);
}

// The time stamp is fixed point. Whole seconds and fraction are converted apart, so the full raw
// value is never multiplied by 1000, which could overflow: 2.5 s gives 2 * 1000 + 500 = 2500. The
// mask needs kUnitsPerSecond to be a power of two. With m_failingSince unset the result is no
// duration of a failure, which is why setState() tests for that first.
int64_t ClientToServerConnectionInternal::millisecondsFailing() const
{
    const Ferrow::TimeStamp elapsed = Ferrow::TimeStamp::currentTime() - m_failingSince;
    const int64_t raw = elapsed.raw();
    return (raw >> Ferrow::TimeStamp::kFractionBits) * 1000
        + ((raw & (Ferrow::TimeStamp::kUnitsPerSecond - 1)) * 1000) / Ferrow::TimeStamp::kUnitsPerSecond;
}

void ClientToServerConnectionInternal::transportManagerStateChanged()
{
    const int state = m_transport->state();
    if (state != Tolvik::TransportManager::STATE_LOST && state != Tolvik::TransportManager::STATE_CLOSED)
        return;
    // A protocol error skips the reconnection and is permanent at once.
    if (m_transport->protocolError()) {
        m_failingSince = Ferrow::TimeStamp::currentTime();
        setState(ConnectionFailedPermanent);
        setLatestError(ERROR_REFUSED, QStringLiteral("Protocol failure"));
        return;
    }
    // close() sets this state before it closes the transport, so the transport's closing is not
    // mistaken here for a lost link.
    if (m_state == ConnectionFailedPermanent)
        return;
    // This may escalate to a permanent failure. The timer ordered next still fires in that case,
    // but reconnect() then returns without doing anything.
    setState(ConnectionFailedTemporary);
    orderReconnectAfterTimeout();
    setLatestError(ERROR_CONNECTION, QStringLiteral("Unable to connect"));
}

void ClientToServerConnectionInternal::orderReconnectAfterTimeout()
{
    // A failed handshake and a lost transport can both ask for a reconnection; the flag lets only
    // one timer run at a time.
    if (m_reconnectScheduled || !m_host)
        return;
    m_reconnectScheduled = true;
    std::weak_ptr<ClientToServerConnectionInternal> weak = weak_from_this();
    // The timer is dropped if this object dies first, and the locked pointer keeps the object
    // alive while reconnect() runs.
    QTimer::singleShot(int(m_reconnectDelayMs), timerTypeFor(m_reconnectDelayMs), this, [weak] {
        if (auto self = weak.lock())
            self->reconnect();
    });
}

void ClientToServerConnectionInternal::reconnect()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Errors in the mask rule out another attempt. On this early return m_reconnectScheduled is
    // left as it is, so if it was set, orderReconnectAfterTimeout() starts no further timer.
    if (latestErrorFlags().testAny(ErrorFlags(kNoReconnectErrorMask)) || !m_reconnectScheduled
        || m_state == ConnectionFailedPermanent)
        return;
    m_reconnectScheduled = false;
    m_reconnecting = true;
    // Passes a copy, because connect() takes a reference and changes m_serverUrl while it still
    // reads its argument.
    connect(QUrl(m_serverUrl));
}

void ClientToServerConnectionInternal::checkForPermanentFailure()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The timer may stem from an attempt that has succeeded since.
    if (m_state == Connected)
        return;
    if (millisecondsFailing() >= int64_t(m_completeFailureMs))
        setState(ConnectionFailedPermanent);
}

void ClientToServerConnectionInternal::startPermanentFailureTimer(unsigned int ms)
{
    std::weak_ptr<ClientToServerConnectionInternal> weak = weak_from_this();
    QTimer::singleShot(int(ms), timerTypeFor(ms), this, [weak] {
        if (auto self = weak.lock())
            self->checkForPermanentFailure();
    });
}

// The new limit counts from the start of the current failure, not from this call. After 4000 ms of
// failing, a limit of 10000 starts a timer for the remaining 6000 ms, while a limit of 3000 is
// checked at once. With no failure under way, the next connect() uses the new value.
void ClientToServerConnectionInternal::setCompleteFailureAfterMilliseconds(unsigned int ms)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (ms == m_completeFailureMs || !m_host)
        return;
    m_completeFailureMs = ms;
    if (m_failingSince == Ferrow::TimeStamp())
        return;
    const int64_t elapsed = millisecondsFailing();
    if (elapsed >= int64_t(ms))
        checkForPermanentFailure();
    else
        startPermanentFailureTimer(static_cast<unsigned int>(int64_t(ms) - elapsed));
}

void ClientToServerConnectionInternal::emitErrorLater(const QString& text)
{
    m_latestErrorString.setValue(text, Ostrel::Attribute::EXPLICIT);
    // Set directly, not through setState(), which would raise the events inside the caller's
    // connect(). The state thus reads as failed as soon as connect() returns false, and the events
    // follow about 1 ms later.
    m_state = ConnectionFailedPermanent;
    emitStateChangeLater();
}

void ClientToServerConnectionInternal::emitStateChangeLater()
{
    if (!m_host)
        return;
    std::weak_ptr<ClientToServerConnectionInternal> weak = weak_from_this();
    // sendStateEvents() reads the state when the timer fires, so listeners get the value of that
    // moment.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [weak] {
        if (auto self = weak.lock())
            self->sendStateEvents();
    });
}

void ClientToServerConnectionInternal::sendStateEvents()
{
    // Listeners always get the state with the event, also on this deferred path.
    if (m_host)
        m_host->eventSend("state-changed", stateData(m_state));
    eventSend("state-changed", stateData(m_state));
}

void ClientToServerConnectionInternal::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Comes first: it fails the waiting requests and marks the connection as ended before the
    // transport closes.
    setState(ConnectionFailedPermanent);
    m_manager.reset();
    if (m_handShakeHandler) {
        m_handShakeHandler->resetConnection();
        // Deletion is deferred because close() may be reached from inside a call of this handler,
        // for example by a listener to the state that handShakeFinished() publishes.
        Varnet::deleteLaterInMainThread(m_handShakeHandler);
    }
    if (m_transport) {
        // Detaches the receivers before closing, so the closing transport has no handler left to
        // deliver to.
        m_transport->setAllReceivers(nullptr);
        m_transport->close();
    }
    m_assetSyncHandler.reset();
    m_assetTransfers->dropAssetReader();
    if (m_nodeSyncHandler)
        m_nodeSyncHandler->close();
}

void ClientToServerConnectionInternal::stopAfterError(const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::error("ClientToServerConnectionInternal::stopAfterError # %s", qUtf8Printable(text));
    // Set before close(), so listeners to the resulting state change can already read the reason.
    setLatestError(ERROR_STOPPED, text);
    close();
}

void ClientToServerConnectionInternal::addMessageToOutgoingQueue(MessageStream stream, std::shared_ptr<MessageObject> message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Messages are accepted in any state and wait here while the link is down. Their order holds
    // within a stream, not between streams.
    m_outgoing[static_cast<size_t>(stream)].push_back(std::move(message));
}

void ClientToServerConnectionInternal::sendOutgoingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Done before the transport is tested, so old locks are released even without a link.
    if (m_nodeSyncHandler)
        m_nodeSyncHandler->releaseOldLocks();
    if (!m_transport || m_transport->state() != Tolvik::TransportManager::STATE_CONNECTED)
        return;
    for (size_t stream = 0; stream < m_outgoing.size(); ++stream) {
        std::vector<std::shared_ptr<MessageObject>> queue;
        // The queue is swapped out before writing: a message added meanwhile lands in the emptied
        // queue and waits for a later pass instead of disturbing the loop.
        queue.swap(m_outgoing[stream]);
        for (const std::shared_ptr<MessageObject>& message : queue)
            writeMessage(static_cast<MessageStream>(stream), message);
    }
    m_transport->flush();
}

// Serialises into m_bundle, which m_writer fills and all messages share, so it is cleared first
// and must not be written to by another message before send(). Returns the size in bytes. The
// caller makes sure that m_transport is set.
int ClientToServerConnectionInternal::writeMessage(MessageStream stream, const std::shared_ptr<MessageObject>& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_bundle.clear();
    message->write(m_writer);
    m_transport->send(stream, m_bundle.bytes());
    return static_cast<int>(m_bundle.size());
}

// The deadline goes to the node-sync handler only; the steps after it run without a limit from
// here.
void ClientToServerConnectionInternal::processIncomingMessages(Ferrow::TimeStamp deadline)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_handlersReady || !m_host)
        return;
    if (m_nodeSyncHandler) {
        m_nodeSyncHandler->processIncomingMessages(deadline);
        // The rest waits until the node-sync messages received before it are performed.
        if (m_nodeSyncHandler->hasPendingActions())
            return;
    }
    // Work queued on the idle executor is held back along with the document, flush and video
    // messages while node-sync actions are pending.
    m_idleExecutor.run();
    if (m_documentHandler)
        m_documentHandler->processIncomingMessages();
    if (m_flushHandler)
        m_flushHandler->processIncomingMessages();
    if (m_videoHandler)
        m_videoHandler->processIncomingMessages();
}

void ClientToServerConnectionInternal::activateDocument(unsigned int wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (wireId == m_activeDocument)
        return;
    m_activeDocument = wireId;
    auto message = std::make_shared<MessageDocumentConnectionActive>();
    message->documentWireId = wireId;
    // Queued on the node-sync stream, so it keeps its place among the messages queued there.
    addMessageToOutgoingQueue(STREAM_NODE_SYNC, std::move(message));
}

Ferrow::TimeStamp ClientToServerConnectionInternal::currentServerTime() const
{
    // Before there is a transport, the local clock stands in for the server's.
    return m_transport ? m_transport->currentServerTime() : Ferrow::TimeStamp::currentTime();
}

Futures::Future<Futures::Unit> ClientToServerConnectionInternal::sendFlush()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_flushHandler)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection is not ready"));
    // setState() has already failed the waiting requests by now, so a flush sent after that could
    // be left without an answer.
    if (m_state == ConnectionFailedPermanent)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection failed"));
    return m_flushHandler->sendFlush();
}

Futures::Future<Futures::Unit> ClientToServerConnectionInternal::downloadAsset(const QByteArray& hash, uint64_t offset,
                                                                               float priority)
{
    FERROW_ASSERT_MAIN_THREAD();
    return m_assetTransfers->downloadAsset(hash, offset, priority);
}

void ClientToServerConnectionInternal::processAssetDownloadResponse(const MessageAssetDownloadResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_assetTransfers->processAssetDownloadResponse(response);
}

std::shared_ptr<AssetReader> ClientToServerConnectionInternal::assetReader()
{
    return m_assetTransfers->assetReader();
}

Futures::Future<QByteArray> ClientToServerConnectionInternal::importDocument(const QString& filePath,
                                                                             const QByteArray& folderId,
                                                                             const QString& name, bool flag)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The document handler appears with the first successful handshake and stays through later
    // interruptions, so this fails only before that.
    if (!m_documentHandler)
        return Futures::makeFuture<QByteArray>(std::runtime_error("Connection is not ready"));
    return m_documentHandler->importDocument(filePath, folderId, name, flag);
}

Futures::Future<std::shared_ptr<Documents>> ClientToServerConnectionInternal::requestListOfAllDocumentsFromServer()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentHandler)
        return m_documentHandler->requestListOfAllDocumentsFromServer();
    Ferrow::Trace::error("ClientToServerConnectionInternal::requestListOfAllDocumentsFromServer # Document handler not "
                         "ready yet, you must wait for the \"connected\" event before calling this function");
    return Futures::makeFuture<std::shared_ptr<Documents>>(std::runtime_error("Connection is not ready"));
}

// Exchanges the document lists of both cores. A document handler that already exists is told of
// its new list, since it would otherwise go on with the one it had; a core without a handler just
// keeps the list in m_documents.
void ClientToServerConnectionInternal::stealDocuments(ClientToServerConnectionInternal& other)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::swap(m_documents, other.m_documents);
    if (m_documentHandler)
        m_documentHandler->setDocuments(m_documents);
    if (other.m_documentHandler)
        other.m_documentHandler->setDocuments(other.m_documents);
}

} // namespace Korrin
