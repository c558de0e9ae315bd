// Connection intake and handshake bookkeeping of the server object.
#include "server/KorrinServerIntake.h"
#include "server/KorrinServer.h"

#include "core/HandedOver.h"
#include "core/ListRoom.h"
#include "server/ConstantTime.h"
#include "sync/LoggedInConnection.h"
#include "server/ServerHandShakeHandler.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/AcceptedSocket.h"
#include "tolvik/TlsSessionDevice.h"
#include "tolvik/TransportManagerTCP.h"

#include <atomic>

#include <QHostAddress>
#include <QMetaObject>
#include <QTimer>

#include <openssl/ssl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdio>

namespace Korrin {

namespace {

std::atomic<uint32_t> s_connectionIdCounter{0};
std::atomic<RealIpLookup> s_realIpLookup{nullptr};

// What a handshake needs at most in one bundle (a token, the protocol and migration lists); a larger one
// before the login ends the link.
constexpr uint32_t kHandShakeBundleLimit = 1 << 20;

// The links that did not log in closed or released in one pass of the event loop: a few thousand at
// once would hold the answers to every other client for hundreds of milliseconds.
constexpr size_t kHandShakesPerPass = 64;

template <typename List>
auto findItem(List& list, const std::shared_ptr<ServerHandShakeHandler>& handler)
{
    return std::find_if(list.begin(), list.end(),
                        [&handler](const KorrinServer::HandShakeItem& item) { return item.handler == handler; });
}

// The client's own address for a connection that the reverse proxy relays from the loopback address.
QString realPeerAddress(const Tolvik::AcceptedSocket& socket)
{
    const QHostAddress peer = socket.peerAddress();
    const QString address = peer.toString();
    if (!peer.isLoopback())
        return address;
    const RealIpLookup lookup = s_realIpLookup.load(std::memory_order_acquire);
    if (!lookup)
        return address;
    std::array<char, 256> buffer{};
    size_t size = buffer.size();
    if (lookup(socket.peerPort(), buffer.data(), &size) > 0)
        return QString::fromLatin1(buffer.data());
    return address;
}

// The transport's name for the connection.
QString transportName(uint32_t connectionId)
{
    char name[64];
    std::snprintf(name, sizeof name, "server-connection-initial-%u", connectionId);
    return QString::fromLatin1(name);
}

// The server-side transport of an accepted socket whose client has the address peer; its handshake starts.
std::shared_ptr<Tolvik::TransportManagerTCP> socketTransport(Tolvik::AcceptedSocket* socket, const QString& peer,
                                                             uint32_t connectionId, const KorrinServer& server)
{
    auto transport = std::make_shared<Tolvik::TransportManagerTCP>(transportName(connectionId), true);
    transport->setPingParameters(server.pingInterval(), server.pingTimeout());
    transport->init(socket);
    QUrl peerUrl;
    peerUrl.setScheme(QStringLiteral("tcp"));
    peerUrl.setHost(peer);
    transport->setPeerAddress(peerUrl);
    return transport;
}

} // namespace

void setRealIpLookup(RealIpLookup lookup)
{
    s_realIpLookup.store(lookup, std::memory_order_release);
}

void takeSocket(KorrinServer& server, int descriptor, const QString& clientIp)
{
    // Owns the descriptor until the server's thread takes it: a call that never runs closes it.
    struct Descriptor
    {
        explicit Descriptor(int d) : fd(d) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor()
        {
            if (const int d = fd.exchange(-1); d >= 0)
                ::close(d);
        }
        // Taken on the server's thread, closed on whichever thread drops the last reference.
        std::atomic<int> fd;
    };
    const auto held = std::make_shared<Descriptor>(descriptor);
    // Qt's event queue carries the call to the server's thread out of ThreadSanitizer's sight.
    QMetaObject::invokeMethod(
        &server,
        HandedOver(held.get(), [&server, held, clientIp] {
            FERROW_ASSERT_MAIN_THREAD();
            int type = 0;
            socklen_t size = sizeof type;
            if (::getsockopt(held->fd.load(), SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
                Ferrow::Trace::error("takeSocket # Unusable socket: %s",
                                     qPrintable(type == 0 ? qt_error_string(errno) : QStringLiteral("not a stream")));
                return;
            }
            auto* socket = new Tolvik::AcceptedSocket(held->fd.exchange(-1));
            const QString peer = clientIp.isEmpty() ? socket->peerAddress().toString() : clientIp;
            server.connectTransport(socketTransport(socket, peer, KorrinServer::newConnectionId(), server));
        }),
        Qt::QueuedConnection);
}

void takeTlsSession(KorrinServer& server, int descriptor, ssl_st* session, const QByteArray& decrypted)
{
    // Owns the socket and its session until the server's thread takes them: a call that never runs frees
    // them. The caller's last use of the session comes before the release store that the server's thread
    // acquires, which orders every earlier write to the session before the server's first use.
    struct Session
    {
        Session(int d, ssl_st* s, const QByteArray& bytes) : fd(d), ssl(s), decrypted(bytes) { ready.store(true, std::memory_order_release); }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        ~Session()
        {
            if (taken.exchange(true, std::memory_order_acq_rel))
                return;
            SSL_free(ssl);
            ::close(fd);
        }
        const int fd;
        ssl_st* const ssl;
        const QByteArray decrypted;
        std::atomic<bool> ready{false};
        std::atomic<bool> taken{false};
    };
    const auto held = std::make_shared<Session>(descriptor, session, decrypted);
    // As for a plain socket, the closure's copies in Qt's queue carry ThreadSanitizer's marks.
    QMetaObject::invokeMethod(
        &server,
        HandedOver(held.get(), [&server, held] {
            FERROW_ASSERT_MAIN_THREAD();
            if (!held->ready.load(std::memory_order_acquire) || held->taken.exchange(true, std::memory_order_acq_rel))
                return;
            auto* device = new Tolvik::TlsSessionDevice(held->fd, held->ssl, held->decrypted);
            const uint32_t connectionId = KorrinServer::newConnectionId();
            auto transport = std::make_shared<Tolvik::TransportManagerQIODevice>(transportName(connectionId), true);
            transport->setPingParameters(server.pingInterval(), server.pingTimeout());
            transport->setDevice(device);
            QUrl peerUrl;
            peerUrl.setScheme(QStringLiteral("tcp"));
            peerUrl.setHost(device->peerAddress());
            transport->setPeerAddress(peerUrl);
            transport->startHandShake();
            server.connectTransport(transport);
        }),
        Qt::QueuedConnection);
}

uint32_t KorrinServer::newConnectionId()
{
    return s_connectionIdCounter.fetch_add(1) + 1;
}

bool KorrinServer::openTcpServer(const QUrl& url)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QHostAddress host(QUrl::fromPercentEncoding(url.host(QUrl::FullyEncoded).toUtf8()));
    if (!m_listener.listen(host, static_cast<quint16>(url.port())))
        return false;
    // Qt listens with an accept queue of 50: a burst of clients (a thousand relayed at once) would overflow
    // it into SYN cookies and retries seconds apart. The kernel's own limit applies instead.
    ::listen(int(m_listener.socketDescriptor()), SOMAXCONN);
    return true;
}

void KorrinServer::newTcpConnection(int descriptor)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto* socket = new Tolvik::AcceptedSocket(descriptor);
    const uint32_t connectionId = newConnectionId();
    const auto transport = socketTransport(socket, realPeerAddress(*socket), connectionId, *this);
    transport->setClockShiftOffset(m_clockShiftOffset);
    acceptTransport(transport, connectionId);
}

void KorrinServer::connectTransport(const std::shared_ptr<Tolvik::TransportManager>& transport)
{
    FERROW_ASSERT_MAIN_THREAD();
    acceptTransport(transport, newConnectionId());
}

void KorrinServer::acceptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport, uint32_t connectionId)
{
    std::shared_ptr<ServerHandShakeHandler> handler =
        m_handShakeFactory(shared_from_this(), transport, connectionId, false);
    transport->setReceiver(0, handler.get());
    transport->setIncomingBundleLimit(kHandShakeBundleLimit);
    transport->setQueueLimit(qint64(m_settings.connectionQueueLimit()));
    // What one pass of the event loop sends to a client (its changes, answers, flush replies) leaves in one write.
    transport->setWritesAtPassEnd(true);
    // A link that has not logged in by the deadline is closed, whatever it keeps sending meanwhile.
    const double deadline = m_settings.handShakeTimeoutInSeconds();
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, int(deadline * 1000)));
    // A new link goes last but where the time-out setting was shortened meanwhile.
    auto at = m_handShakeDeadlines.end();
    while (at != m_handShakeDeadlines.begin() && std::prev(at)->due > due)
        --at;
    const bool first = at == m_handShakeDeadlines.begin();
    m_handShakeDeadlines.insert(at, HandShakeDeadline{handler, due, deadline});
    if (first)
        armHandShakeDeadline();
    m_pendingHandShakes.push_back(HandShakeItem{std::move(handler), transport, Ferrow::TimeStamp()});
}

void KorrinServer::handShakeDeadlinesPassed()
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto now = std::chrono::steady_clock::now();
    const bool closing = !m_lateHandShakes.empty();
    while (!m_handShakeDeadlines.empty() && m_handShakeDeadlines.front().due <= now) {
        HandShakeDeadline& passed = m_handShakeDeadlines.front();
        m_lateHandShakes.emplace_back(std::move(passed.handler), passed.seconds);
        m_handShakeDeadlines.pop_front();
    }
    if (!closing && !m_lateHandShakes.empty())
        QTimer::singleShot(0, this, &KorrinServer::closeLateHandShakes);
    armHandShakeDeadline();
}

void KorrinServer::armHandShakeDeadline()
{
    if (m_handShakeDeadlines.empty()) {
        m_handShakeDeadlineTimer.stop();
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_handShakeDeadlines.front().due
                                                                   - std::chrono::steady_clock::now());
    m_handShakeDeadlineTimer.start(int(std::max<int64_t>(0, left.count())));
}

void KorrinServer::closeLateHandShakes()
{
    FERROW_ASSERT_MAIN_THREAD();
    for (size_t closed = 0; closed < kHandShakesPerPass && !m_lateHandShakes.empty();) {
        const auto [weakHandler, deadline] = m_lateHandShakes.front();
        m_lateHandShakes.pop_front();
        const std::shared_ptr<ServerHandShakeHandler> pending = weakHandler.lock();
        if (!pending || findItem(m_pendingHandShakes, pending) == m_pendingHandShakes.end())
            continue;
        const std::shared_ptr<Tolvik::TransportManager> link = pending->transport();
        Ferrow::Trace::warning("KorrinServer # Connection %u from %s did not log in within %g s, closing it",
                               pending->connectionId(), link ? link->peerAddress().constData() : "", deadline);
        handShakeFailed(pending, true);
        ++closed;
    }
    if (!m_lateHandShakes.empty())
        QTimer::singleShot(0, this, &KorrinServer::closeLateHandShakes);
}

void KorrinServer::handShakeSucceeded(const std::shared_ptr<ServerHandShakeHandler>& handler, LoginUser user)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = findItem(m_pendingHandShakes, handler);
    if (it == m_pendingHandShakes.end())
        return;
    user.serverId = serverId();
    if (it->transport)
        it->transport->setIncomingBundleLimit(0);
    if (m_components.makeConnection) {
        std::shared_ptr<LoggedInConnection> connection =
            m_components.makeConnection(shared_from_this(), it->transport, handler, handler->connectionId(), user);
        if (connection) {
            m_connections.push_back(connection);
            Ferrow::Trace::info("New server connection created to %s, id = %u, now there are %d connections",
                                connection->peerText().constData(), connection->connectionId(),
                                static_cast<int>(m_connections.size()));
        }
    }
    m_finishedHandShakes.push_back(std::move(*it));
    m_pendingHandShakes.erase(it);
    giveBackListRoom(m_pendingHandShakes);
}

void KorrinServer::handShakeFailed(const std::shared_ptr<ServerHandShakeHandler>& handler, bool immediate)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = findItem(m_pendingHandShakes, handler);
    if (it == m_pendingHandShakes.end())
        return;
    // Moved before the transport closes: closing raises its state event, which reports again.
    m_finishedHandShakes.push_back(std::move(*it));
    m_pendingHandShakes.erase(it);
    giveBackListRoom(m_pendingHandShakes);
    HandShakeItem& item = m_finishedHandShakes.back();
    if (immediate) {
        const std::shared_ptr<Tolvik::TransportManager> transport = item.transport;
        scheduleErase(1);
        if (transport)
            transport->close();
    } else {
        item.keepUntil = Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp::fromRaw(Ferrow::TimeStamp::kUnitsPerSecond);
        scheduleErase(1001);
    }
}

void KorrinServer::scheduleErase(int ms)
{
    if (!m_eraseTimer.isActive() || m_eraseTimer.remainingTime() > ms)
        m_eraseTimer.start(ms);
}

void KorrinServer::eraseFailedHandshakes()
{
    FERROW_ASSERT_MAIN_THREAD();
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    // Moved out first: releasing a handler may run code that looks at the lists.
    std::vector<HandShakeItem> erased;
    std::optional<Ferrow::TimeStamp> next;
    auto kept = m_finishedHandShakes.begin();
    for (HandShakeItem& item : m_finishedHandShakes) {
        if (item.keepUntil < now && erased.size() < kHandShakesPerPass) {
            erased.push_back(std::move(item));
            continue;
        }
        if (!next || item.keepUntil < *next)
            next = item.keepUntil;
        if (&*kept != &item)
            *kept = std::move(item);
        ++kept;
    }
    m_finishedHandShakes.erase(kept, m_finishedHandShakes.end());
    giveBackListRoom(m_finishedHandShakes);
    // Items kept only by the batch's bound (their time 0 or passed) go with the next pass.
    if (next)
        scheduleErase(*next < now ? 0 : int((*next - now).raw() / (Ferrow::TimeStamp::kUnitsPerSecond / 1000) + 1));
}

void KorrinServer::removeHandShakeHandler(const std::shared_ptr<ServerHandShakeHandler>& handler)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::vector<HandShakeItem> released;
    if (const auto it = findItem(m_pendingHandShakes, handler); it != m_pendingHandShakes.end()) {
        released.push_back(std::move(*it));
        m_pendingHandShakes.erase(it);
    }
    if (const auto it = findItem(m_finishedHandShakes, handler); it != m_finishedHandShakes.end()) {
        released.push_back(std::move(*it));
        m_finishedHandShakes.erase(it);
    }
    giveBackListRoom(m_pendingHandShakes);
    giveBackListRoom(m_finishedHandShakes);
    m_handlersBeingRemoved.push_back(handler);
    std::weak_ptr<KorrinServer> weakServer = weak_from_this();
    std::weak_ptr<ServerHandShakeHandler> weakHandler = handler;
    QTimer::singleShot(10, [weakServer, weakHandler] {
        const std::shared_ptr<KorrinServer> server = weakServer.lock();
        const std::shared_ptr<ServerHandShakeHandler> target = weakHandler.lock();
        if (server && target)
            server->removeHandshakeFinal(target);
    });
}

void KorrinServer::removeHandshakeFinal(const std::shared_ptr<ServerHandShakeHandler>& handler)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = std::find(m_handlersBeingRemoved.begin(), m_handlersBeingRemoved.end(), handler);
    if (it != m_handlersBeingRemoved.end())
        m_handlersBeingRemoved.erase(it);
    giveBackListRoom(m_handlersBeingRemoved);
}

void KorrinServer::removeConnection(const std::shared_ptr<LoggedInConnection>& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    connection->finish();
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it == m_connections.end())
        return;
    m_connections.erase(it);
    giveBackListRoom(m_connections);
    Ferrow::Trace::info("Removed connection to %s, id = %u, now there are %d connections",
                        connection->peerText().constData(), connection->connectionId(),
                        static_cast<int>(m_connections.size()));
}

std::shared_ptr<LoggedInConnection> KorrinServer::findConnectionByToken(const QByteArray& token) const
{
    if (token.isEmpty())
        return nullptr;
    // Every token is compared, in constant time, so the answer's timing tells nothing about them.
    std::shared_ptr<LoggedInConnection> found;
    for (const std::shared_ptr<LoggedInConnection>& connection : m_connections) {
        if (constantTimeEquals(connection->reconnectToken(), token) && !found)
            found = connection;
    }
    return found;
}

} // namespace Korrin
