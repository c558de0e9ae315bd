// Completed handshakes per second over TCP loopback: a client thread keeps 64 connections in flight,
// each sending the init key, its protocols and empty credentials (a guest login), and starting the
// next connection once the credentials response arrived. The server runs on the main thread.
// Then the same again while 5,000 half-open connections (connected, sending nothing) are held.
//
//   HandShakeLoad [seconds per phase, default 5] [half-open connections, default 5000] [parallel, default 64]

#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageType.h"
#include "server/KorrinServer.h"
#include "sync/LoggedInConnection.h"
#include "server/ServerHandShakeHandler.h"
#include "support/server/HandShakePeer.h"
#include "support/server/ScriptedLoginService.h"

#include "brisko/BundleCore.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManagerTCP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The client connection of a finished handshake, reduced to what the load needs: it leaves the
// server's list as soon as its transport ends, as the real connection does on a closed link.
class LoadConnection : public Korrin::LoggedInConnection {
public:
    LoadConnection(const std::shared_ptr<Korrin::KorrinServer>& server,
                   const std::shared_ptr<Tolvik::TransportManager>& transport,
                   const std::shared_ptr<Korrin::ServerHandShakeHandler>& handler, uint32_t id)
        : m_server(server), m_transport(transport), m_handler(handler), m_id(id),
          m_token(handler->reconnectToken())
    {
        handler->setClientConnection(this);
    }
    ~LoadConnection() override
    {
        if (m_listener && m_transport)
            m_transport->eventRemoveListener(m_listener);
        m_handler->setClientConnection(nullptr);
        if (auto server = m_server.lock())
            server->removeHandShakeHandler(m_handler);
    }
    void watch(const std::shared_ptr<LoadConnection>& self)
    {
        std::weak_ptr<LoadConnection> weak = self;
        m_listener = m_transport->eventAddListener("state-changed", nullptr, Ostrel::Node::SYNCHRONOUS,
                                                   [weak](const Ferrow::BinaryData&) {
            QTimer::singleShot(0, [weak] {
                auto connection = weak.lock();
                if (!connection || connection->m_transport->state() < Tolvik::TransportManager::STATE_LOST)
                    return;
                if (auto server = connection->m_server.lock())
                    server->removeConnection(connection);
            });
        });
    }

    QByteArray reconnectToken() const override { return m_token; }
    QByteArray peerText() const override { return m_transport->peerAddress(); }
    uint32_t connectionId() const override { return m_id; }
    bool isFinished() const override { return m_finished; }
    std::shared_ptr<Tolvik::TransportManager> transport() const override { return m_transport; }
    void finish() override { m_finished = true; }
    bool canReconnect() const override { return false; }
    bool adoptTransport(const std::shared_ptr<Tolvik::TransportManager>&, const QByteArray&) override { return false; }
    void resendServerConfig() override {}
    void stopAfterError(const QString&) override {}
    void setProtocolVersion(Korrin::ProtocolVersion version) override { m_protocol = version; }
    Korrin::ProtocolVersion protocolVersion() const override { return m_protocol; }

private:
    std::weak_ptr<Korrin::KorrinServer> m_server;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::shared_ptr<Korrin::ServerHandShakeHandler> m_handler;
    uint32_t m_id;
    QByteArray m_token;
    Korrin::ProtocolVersion m_protocol = 0;
    int64_t m_listener = 0;
    bool m_finished = false;
};

// One client slot on the load thread: a handshake at a time, the next one right after.
class ClientSlot : public Tolvik::TransportReceiver {
public:
    ClientSlot(uint16_t port, std::atomic<uint64_t>& completed, std::atomic<uint64_t>& failed,
               const std::atomic<bool>& running)
        : m_port(port), m_completed(completed), m_failed(failed), m_running(running)
    {
        static const QByteArray script = TestSupport::HandShakePeer::Script()
                                             .initKey()
                                             .connect({"3.2.0", "3.1.1", "3.1.0", "3.0.0"})
                                             .credentials({})
                                             .bytes();
        m_script = script;
    }
    ~ClientSlot() override { drop(); }

    void begin()
    {
        drop();
        if (!m_running.load())
            return;
        m_bundles = 0;
        m_clock.start();
        m_transport = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("load"), false);
        m_transport->setReceiver(0, this);
        m_transport->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(m_port)));
        m_transport->send(0, m_script);
    }

    void receiveData(int, const QByteArray& bytes) override
    {
        if (++m_bundles < 2) {
            s_firstNs += m_clock.nsecsElapsed();
            return;
        }
        s_secondNs += m_clock.nsecsElapsed();
        ++s_count;
        const Brisko::BundleCore bundle(bytes);
        Korrin::MessageReader reader(bundle, nullptr, Korrin::kProtocol_3_2_0);
        bool ok = reader.readMessageType() == Korrin::MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE;
        if (ok) {
            Korrin::MessageHandShakeCredentialsResponse response;
            response.read(reader);
            ok = response.errorCode == 0;
        }
        ++(ok ? m_completed : m_failed);
        QTimer::singleShot(0, [this] { begin(); });
    }

private:
    void drop()
    {
        if (!m_transport)
            return;
        m_transport->setReceiver(0, nullptr);
        m_transport->close();
        m_transport.reset();
    }

    uint16_t m_port;
    std::atomic<uint64_t>& m_completed;
    std::atomic<uint64_t>& m_failed;
    const std::atomic<bool>& m_running;
    QByteArray m_script;
    std::shared_ptr<Tolvik::TransportManagerTCP> m_transport;
    int m_bundles = 0;
    QElapsedTimer m_clock;

public:
    static inline std::atomic<int64_t> s_firstNs{0}, s_secondNs{0}, s_count{0};
};

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs the 64 client clients on their own thread for the given time while the main thread serves.
int s_parallel = 64;

double measure(uint16_t port, int seconds, uint64_t* failures)
{
    std::atomic<uint64_t> completed{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<bool> running{true};
    ClientSlot::s_firstNs = 0;
    ClientSlot::s_secondNs = 0;
    ClientSlot::s_count = 0;
    QThread loadThread;
    std::vector<std::unique_ptr<ClientSlot>> clients;
    QObject context;
    context.moveToThread(&loadThread);
    loadThread.start();
    QMetaObject::invokeMethod(&context, [&] {
        for (int i = 0; i < s_parallel; ++i) {
            clients.push_back(std::make_unique<ClientSlot>(port, completed, failed, running));
            clients.back()->begin();
        }
    }, Qt::BlockingQueuedConnection);
    // Warm-up second, then the measured interval.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const uint64_t start = completed.load();
    timer.restart();
    while (timer.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double rate = double(completed.load() - start) * 1000.0 / double(timer.elapsed());
    running = false;
    QMetaObject::invokeMethod(&context, [&] { clients.clear(); }, Qt::BlockingQueuedConnection);
    loadThread.quit();
    loadThread.wait();
    // Let the server see the last links end.
    timer.restart();
    while (timer.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    *failures = failed.load();
    if (ClientSlot::s_count > 0)
        std::printf("mean time to acceptance %.2f ms, to login %.2f ms\n",
                    ClientSlot::s_firstNs / 1e6 / ClientSlot::s_count, ClientSlot::s_secondNs / 1e6 / ClientSlot::s_count);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int halfOpen = argc > 2 ? std::max(0, atoi(argv[2])) : 5000;
    s_parallel = argc > 3 ? std::max(1, atoi(argv[3])) : 64;
    auto severity = Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>();
    severity->setMinimumSeverityLevel(Ferrow::Trace::Warning);

    QTemporaryDir root;
    Korrin::Settings settings;
    settings.setRoot(root.path());
    settings.setTcpAddress(QStringLiteral("127.0.0.1"));
    settings.setTcpPort(0);
    settings.setSqlEnabled(false);
    settings.setJsonStorageEnabled(false);
    auto server = Korrin::KorrinServer::create(settings, {}, nullptr, nullptr);
    Korrin::ServerComponents components;
    components.makeConnection = [](const std::shared_ptr<Korrin::KorrinServer>& s,
                                   const std::shared_ptr<Tolvik::TransportManager>& transport,
                                   const std::shared_ptr<Korrin::ServerHandShakeHandler>& handler, uint32_t id,
                                   const Korrin::LoginUser&) -> std::shared_ptr<Korrin::LoggedInConnection> {
        auto connection = std::make_shared<LoadConnection>(s, transport, handler, id);
        connection->watch(connection);
        return connection;
    };
    server->setComponents(components);
    if (!server->start()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    server->setLoginService(std::make_shared<TestSupport::ScriptedLoginService>());
    const uint16_t port = server->tcpServer().serverPort();

    uint64_t failures = 0;
    const long rssBefore = residentKilobytes();
    const double rate = measure(port, seconds, &failures);
    std::printf("handshakes per second, 64 parallel TCP connections, guest login: %.0f (failed %llu)\n", rate,
                static_cast<unsigned long long>(failures));
    std::printf("server connections left: %zu, pending handshakes: %zu\n", server->connections().size(),
                server->pendingHandShakes().size());

    // Half-open connections, on a thread of their own as other processes' sockets would be, opened in
    // batches below the listen backlog.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    QThread silentThread;
    QObject silentContext;
    silentContext.moveToThread(&silentThread);
    silentThread.start();
    const long rssIdle = residentKilobytes();
    while (static_cast<int>(silent.size()) < halfOpen) {
        const size_t target = std::min<size_t>(silent.size() + 40, size_t(halfOpen));
        QMetaObject::invokeMethod(&silentContext, [&] {
            while (silent.size() < target) {
                silent.push_back(std::make_unique<QTcpSocket>());
                silent.back()->connectToHost(QHostAddress::LocalHost, port);
            }
        }, Qt::BlockingQueuedConnection);
        QElapsedTimer wait;
        wait.start();
        while (server->pendingHandShakes().size() < target && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const long rssHalfOpen = residentKilobytes();
    std::printf("half-open connections held: %zu (resident memory %ld kB -> %ld kB, %.1f kB each, client sockets included)\n",
                server->pendingHandShakes().size(), rssIdle, rssHalfOpen,
                silent.empty() ? 0.0 : double(rssHalfOpen - rssIdle) / double(silent.size()));
    const double loadedRate = measure(port, seconds, &failures);
    std::printf("handshakes per second with them held: %.0f (failed %llu)\n", loadedRate,
                static_cast<unsigned long long>(failures));
    std::printf("resident memory: %ld kB before, %ld kB at the end\n", rssBefore, residentKilobytes());
    QMetaObject::invokeMethod(&silentContext, [&] { silent.clear(); }, Qt::BlockingQueuedConnection);
    silentThread.quit();
    silentThread.wait();
    server.reset();
    return 0;
}
