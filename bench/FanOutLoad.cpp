// Fan-out of one canvas's changes: N clients, each with its own TCP connection, each moving its own widget;
// every other client records receipt time minus send time (CLOCK_MONOTONIC, shared by the two processes).
// The server runs in a child process, pinned with taskset to one core of those the program was given (the
// last, or FANOUT_SERVER_CORE), the load on the others.
//
//   FanOutLoad run <clients> <changes per client per second, 0: saturating> [flush|transaction]
//                  [direct|proxied|program|program-sync|program-tls] [json file]
//   FanOutLoad server <seconds> [proxied]   (started by run: prints "port <n>", stops after the given time)
//
// proxied: the server process also runs the reverse proxy on a port of its own, as the program does on its
// public port, and the clients connect there; their bytes go through the sync relay in the same process
// and on the same core as the sync server. direct (the default): the clients connect to the sync port.
// program: the built program qv-brevia-server runs on its own data folder, pinned to that core, and the clients
// connect to its public port, as users do (see FanOutProgram.h); each subscribes to the program's stored
// document itself. program-sync: the same program, with the clients straight on its sync server's port.
// program-tls: the program with TLS on (a self-signed certificate of its own), the clients over TLS on
// its public port.
//
// The server's main thread measures its own lateness with a 1 ms timer and prints "stretch <ms>" whenever the
// longest time between two of its ticks grows, and the CPU time of its longest event-loop turn as "turn <ms>";
// the load reports both for the joins and over the whole run, and how many of its links were down at the end
// (none should be).
//
// Paced: client i sends at t0 + (i/N + k)/R. Saturating: each client keeps one change that the server has not
// acknowledged and sends the next on the answer. A change is a bare attribute change followed by a flush
// (stream 10, answered there), or in the transaction mode a validated transaction of that change, as a real
// client sends it, answered by the transaction reply. 5 s warm-up, 20 s window, then a drain until every
// client has every other client's last change (10 s at most). The clients are spread over one load thread
// per core left to the load, at most six. The load's own CPU in the window is reported, for the whole process
// and for its busiest thread: a thread near 100 % means the load, not the server, set the pace.

#include "CanvasLoad.h"
#include "FanOutProgram.h"

#include "documents/ServerDocument.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "server/KorrinServerIntake.h"
#include "sync/ServerToClientConnection.h"
#include "support/TestCertificates.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "tolvik/PassBudget.h"
#include "tolvik/TlsSessionDevice.h"
#include "tolvik/TransportManagerQIODevice.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include "interop/gantry.h"
#include "reverse_proxy/ReverseProxy.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace Korrin;
using CanvasLoad::monotonicNs;

namespace {

// The CPU time the calling thread has used, in nanoseconds.
int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- server process ----

// Prints "<label> <ms> <end>" for the load each time a measured stretch is the longest so far; the end is
// CLOCK_MONOTONIC in nanoseconds, so that a profile's samples of that stretch can be picked out.
struct LongestSoFar
{
    const char* label;
    int64_t longest = 0;

    void offer(int64_t ns)
    {
        if (ns <= longest)
            return;
        longest = ns;
        std::printf("%s %.3f %lld\n", label, double(ns) / 1e6, static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
    }
};

// Ticks every millisecond on the main thread: the longest time between two ticks is the longest stretch for
// which the event loop was held. Each new longest one is printed for the load.
class StretchWatch
{
public:
    StretchWatch()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        m_last = monotonicNs();
        m_tick.start(1);
    }

private:
    void tick()
    {
        const int64_t now = monotonicNs();
        m_longest.offer(now - std::exchange(m_last, now));
    }

    QTimer m_tick;
    int64_t m_last = 0;
    LongestSoFar m_longest{"stretch"};
};

// The main thread's CPU time in one turn of its event loop (from one poll to the next, the dispatcher's
// aboutToBlock): what the thread did before it could look at its sockets again, without the time it waited
// in the poll. Qt runs timers at idle priority after a timer has fired, so under load the 1 ms tick above
// can see gaps longer than any turn. Each new longest one is printed for the load.
class TurnWatch
{
public:
    TurnWatch()
    {
        m_last = threadCpuNs();
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         QCoreApplication::instance(), [this] { turned(); }, Qt::DirectConnection);
    }

private:
    void turned()
    {
        const int64_t now = threadCpuNs();
        m_longest.offer(now - std::exchange(m_last, now));
    }

    int64_t m_last = 0;
    LongestSoFar m_longest{"turn"};
};

// The reverse proxy's log lines from info up, for the load's standard error.
void proxyLine(const char* line)
{
    std::fprintf(stderr, "proxy: %s\n", line);
}
const FxClientLoggerIntf kProxyLog{[](const char*) {}, proxyLine, proxyLine, proxyLine};

int runServer(int seconds, bool proxied)
{
    // FANOUT_SHARE_MS: the share of a loop turn that deferrable work may take (the server's default otherwise).
    if (const QByteArray share = qgetenv("FANOUT_SHARE_MS"); !share.isEmpty())
        Tolvik::PassBudget::setShareMs(share.toLongLong());
    QTemporaryDir root;
    const std::shared_ptr<KorrinServer> server = CanvasLoad::startServer(root);
    if (!server)
        return 1;
    const auto document = CanvasLoad::canvas(*server, CanvasLoad::canvasTypes(), "fan-out");
    // Every logged-in connection is subscribed to the canvas. A client's own subscription request is read
    // within the turn's share of work, so this stand-in for it stops once the share is spent and goes on at
    // its next tick.
    std::set<uint32_t> subscribed;
    QTimer subscriber;
    QObject::connect(&subscriber, &QTimer::timeout, [&] {
        for (const auto& logged : server->connections()) {
            auto connection = std::dynamic_pointer_cast<ServerToClientConnection>(logged);
            if (!connection || subscribed.count(connection->connectionId()))
                continue;
            if (Tolvik::PassBudget::spent())
                return;
            subscribed.insert(connection->connectionId());
            CanvasLoad::subscribe(*connection, document);
        }
    });
    subscriber.start(5);
    const StretchWatch watch;
    const TurnWatch turns;
    if (!proxied)
        return CanvasLoad::serve(*server, seconds);
    // The clients come through the reverse proxy in this process, as they reach the program's public port,
    // and the server looks each one up in it, as the program's does.
    Korrin::setRealIpLookup(&GetReverseProxyRealIp);
    const std::string settings = R"({"Port":0,"BindAddress":"127.0.0.1","BreviaServerPort":)" +
        std::to_string(server->tcpServer().serverPort()) + "}";
    std::thread proxy([settings] { StartReverseProxy(const_cast<FxClientLoggerIntf*>(&kProxyLog), settings.c_str()); });
    const uint16_t port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20)).value_or(0);
    const int rc = CanvasLoad::serve(*server, seconds, port);
    StopReverseProxy();
    proxy.join();
    return rc;
}

// ---- load process ----

// The longest tick gap and the longest turn the server has printed so far, in milliseconds (what it printed
// last of each).
struct Longest
{
    double stretch = 0;
    double turn = 0;
};

Longest longestSoFar(QProcess& server, Longest known)
{
    while (server.waitForReadyRead(200)) {
    }
    while (server.canReadLine()) {
        const QByteArray line = server.readLine().trimmed();
        const double ms = line.split(' ').value(1).toDouble();
        if (line.startsWith("stretch ")) {
            known.stretch = ms;
        } else if (line.startsWith("turn ")) {
            known.turn = ms;
            std::fprintf(stderr, "server: longest turn so far %s\n", line.mid(5).constData());
        }
    }
    return known;
}

struct Stamp
{
    double x = 0;
    double y = 0;
    int64_t sentNs = 0;
    uint32_t seq = 0;
    uint32_t owner = 0;
};

// The attribute value: the stamp's bytes as hex text, about 100 bytes with the message around it.
QByteArray encodeStamp(const Stamp& stamp)
{
    const QByteArray raw(reinterpret_cast<const char*>(&stamp), sizeof(Stamp));
    return CanvasLoad::textValue(QString::fromLatin1(raw.toHex()));
}

bool decodeStamp(const QByteArray& value, Stamp& stamp)
{
    Brisko::BundleCore bundle(value);
    Brisko::BundleReaderCore reader(bundle);
    QString text;
    try {
        reader.read(text);
    } catch (const std::exception&) {
        return false;
    }
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    if (raw.size() != int(sizeof(Stamp)))
        return false;
    std::memcpy(&stamp, raw.constData(), sizeof(Stamp));
    return true;
}

struct Results
{
    std::vector<int64_t> latencyNs;
    int64_t deliveredInWindow = 0;
    int64_t gaps = 0;
    int64_t reorders = 0;
    int64_t refused = 0;
    // The load thread's own CPU time within the window: near the window's length, the thread was the limit.
    int64_t windowCpuNs = 0;
};

// What the load threads share: the clock's phases (fixed before any change is sent), each client's sent
// count and, for every receiver and owner, the owner's last sequence number the receiver has seen.
struct Shared
{
    explicit Shared(uint32_t n) : clients(n), sent(n), lastSeq(size_t(n) * n), readyNs(n) {}
    uint32_t clients;
    std::atomic<int64_t> t0{0};
    std::atomic<int64_t> windowStart{0};
    std::atomic<int64_t> windowEnd{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> linksDown{0};
    std::vector<std::atomic<uint32_t>> sent;
    std::vector<std::atomic<uint32_t>> lastSeq;
    std::vector<std::atomic<int64_t>> readyNs;
    bool tls = false; // the clients speak TLS to the public port
};

// A guest client as CanvasLoad::connectGuest makes one, over TLS with OpenSSL straight on its own socket (the
// device the program's sync server uses), reading records ahead in large reads: a wave of fan-out records costs the
// load thread one read and one decryption each, so that its own TLS does not delay the receipt times it
// takes. The program's certificate is its own, so the client takes it as it is. Null when the handshake fails.
std::shared_ptr<Tolvik::TransportManager> connectGuestTls(uint16_t port, Tolvik::TransportReceiver* receiver)
{
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        return made;
    }();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int noDelay = 1;
    SSL* session = fd >= 0 ? SSL_new(context) : nullptr;
    if (!session || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0 || SSL_set_fd(session, fd) != 1 ||
        (SSL_set_read_ahead(session, 1), SSL_connect(session) != 1)) {
        std::fprintf(stderr, "a TLS client could not connect to port %u\n", unsigned(port));
        if (session)
            SSL_free(session);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    // What the program negotiated, once per run.
    static std::once_flag told;
    std::call_once(told, [session] {
        std::fprintf(stderr, "TLS: %s, %s\n", SSL_get_version(session), SSL_CIPHER_get_name(SSL_get_current_cipher(session)));
    });
    auto* device = new Tolvik::TlsSessionDevice(fd, session, QByteArray());
    // The load's links are busy from the start: their sessions keep their buffers between records.
    SSL_clear_mode(session, SSL_MODE_RELEASE_BUFFERS);
    auto transport = std::make_shared<Tolvik::TransportManagerQIODevice>(QStringLiteral("fan-out-load"), false);
    transport->setAllReceivers(receiver);
    transport->setDevice(device);
    transport->startHandShake();
    transport->send(0, CanvasLoad::guestLogin());
    return transport;
}

// The program's own certificate and key in its data folder, named by its settings, and TLS on.
bool configureTls(const QString& folder, Korrin::Settings& s)
{
    const TestCertificates::Identity identity = TestCertificates::server("127.0.0.1", 24 * 3600, "IP:127.0.0.1");
    const QString cert = folder + QStringLiteral("/server.crt"), key = folder + QStringLiteral("/server.key");
    for (const auto& [path, bytes] : {std::pair{cert, identity.certPem}, std::pair{key, identity.keyPem}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    s.setSslAccessEnabled(true);
    s.setValue(QStringLiteral("certificates/certificate-file"), cert);
    s.setValue(QStringLiteral("certificates/certificate-key-file"), key);
    return true;
}

class LoadClient : public Tolvik::TransportReceiver
{
public:
    // documentId: the document the client subscribes to itself once logged in; empty when the server
    // subscribes it.
    LoadClient(uint32_t index, uint16_t port, bool saturating, bool transactions, const QByteArray& documentId,
               Results& results, Shared& shared)
        : m_index(index), m_saturating(saturating), m_transactions(transactions), m_documentId(documentId),
          m_results(results), m_shared(shared)
    {
        m_events.root = [this](const QByteArray& guid, const QByteArray& typeName) {
            if (!m_documentId.isEmpty())
                m_kind = FanOutProgram::widgetKind(guid, typeName);
        };
        m_events.value = [this](const QByteArray& value, bool) { record(value, monotonicNs()); };
        m_events.transactionResponse = [this](uint64_t, int32_t status) {
            m_results.refused += status != 0;
            answered();
        };
        m_events.documentEnd = [this] {
            if (!m_introduced)
                introduceWidget();
        };
        if (m_shared.tls)
            m_transport = connectGuestTls(port, this);
        else
            m_transport = CanvasLoad::connectGuest(QStringLiteral("fan-out-load"), port, this);
    }
    ~LoadClient() override
    {
        if (!m_transport || m_transport->state() != Tolvik::TransportManager::STATE_CONNECTED)
            m_shared.linksDown.fetch_add(1);
        if (!m_transport)
            return;
        m_transport->setAllReceivers(nullptr);
        m_transport->close();
    }

    void sendChange()
    {
        if (!m_transport)
            return;
        Stamp stamp;
        stamp.x = m_index;
        stamp.y = m_seq;
        stamp.seq = ++m_seq;
        stamp.owner = m_index;
        stamp.sentNs = monotonicNs();
        const QByteArray value = encodeStamp(stamp);
        m_transport->send(2, m_transactions ? CanvasLoad::transactionBundle(m_seq, value)
                                            : CanvasLoad::changeBundle(value));
        m_shared.sent[m_index].store(m_seq, std::memory_order_relaxed);
        if (m_saturating && !m_transactions) {
            Brisko::BundleCore flush;
            MessageWriter flushWriter(flush, nullptr, kProtocol_3_2_0);
            MessageFlush(int32_t(m_seq)).write(flushWriter);
            m_transport->send(10, flush.bytes());
        }
    }

    void receiveData(int stream, const QByteArray& bytes) override
    {
        if (stream == 10) {
            answered();
        } else if (stream == 2) {
            CanvasLoad::readNodeSync(bytes, m_events);
        } else if (stream == 0 && !m_documentId.isEmpty() && !m_subscribed && FanOutProgram::isLoginAnswer(bytes)) {
            m_subscribed = true;
            m_transport->send(8, FanOutProgram::subscribeBundle(m_documentId));
        } else if (stream == 8) {
            const int32_t result = FanOutProgram::subscribeResult(bytes);
            if (result > 1)
                std::fprintf(stderr, "client %u: subscription refused (%d)\n", m_index, result);
        }
    }

private:
    // The server has the last change: the next one follows at once while the window is open.
    void answered()
    {
        if (m_saturating && monotonicNs() < m_shared.windowEnd && m_shared.t0.load() != 0)
            sendChange();
    }

    void introduceWidget()
    {
        m_introduced = true;
        Stamp start;
        start.owner = m_index;
        m_transport->send(2, CanvasLoad::widgetBundle(m_kind, "guid-w" + QByteArray::number(m_index),
                                                      "w" + QByteArray::number(m_index), encodeStamp(start)));
        m_shared.readyNs[m_shared.ready.fetch_add(1)].store(monotonicNs());
    }

    void record(const QByteArray& value, int64_t now)
    {
        Stamp stamp;
        if (!decodeStamp(value, stamp) || stamp.owner == m_index || stamp.owner >= m_shared.clients || stamp.seq == 0)
            return;
        std::atomic<uint32_t>& lastSeen = m_shared.lastSeq[size_t(m_index) * m_shared.clients + stamp.owner];
        const uint32_t last = lastSeen.load(std::memory_order_relaxed);
        if (stamp.seq <= last)
            ++m_results.reorders;
        else
            m_results.gaps += stamp.seq - last - 1;
        lastSeen.store(std::max(last, stamp.seq), std::memory_order_relaxed);
        if (stamp.sentNs >= m_shared.windowStart && stamp.sentNs < m_shared.windowEnd)
            m_results.latencyNs.push_back(now - stamp.sentNs);
        if (now >= m_shared.windowStart && now < m_shared.windowEnd)
            ++m_results.deliveredInWindow;
    }

    uint32_t m_index;
    bool m_saturating;
    bool m_transactions;
    QByteArray m_documentId;
    bool m_subscribed = false;
    CanvasLoad::WidgetKind m_kind;
    Results& m_results;
    Shared& m_shared;
    CanvasLoad::NodeSyncEvents m_events;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    uint32_t m_seq = 0;
    bool m_introduced = false;
};

// One load thread: its share of the clients (every threads-th), each sending on its schedule; ends when the
// main thread says stop.
void runWorker(uint32_t first, uint32_t step, uint16_t port, double rate, bool transactions, QByteArray documentId,
               Results& results, Shared& shared)
{
    std::vector<std::unique_ptr<LoadClient>> load;
    std::vector<uint32_t> indices;
    for (uint32_t i = first; i < shared.clients; i += step) {
        load.push_back(std::make_unique<LoadClient>(i, port, rate <= 0, transactions, documentId, results, shared));
        indices.push_back(i);
    }
    std::vector<uint64_t> sentPaced(load.size(), 0);
    bool kicked = false;
    int64_t cpuAtWindowStart = -1;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (shared.stop.load()) {
            loop.quit();
            return;
        }
        const int64_t t0 = shared.t0.load();
        const int64_t now = monotonicNs();
        if (t0 != 0 && cpuAtWindowStart < 0 && now >= shared.windowStart)
            cpuAtWindowStart = threadCpuNs();
        if (t0 != 0 && cpuAtWindowStart >= 0 && results.windowCpuNs == 0 && now >= shared.windowEnd)
            results.windowCpuNs = threadCpuNs() - cpuAtWindowStart;
        if (t0 == 0 || now >= shared.windowEnd)
            return;
        for (size_t k = 0; k < load.size(); ++k) {
            if (rate > 0) {
                const int64_t due =
                    t0 + int64_t((double(indices[k]) / shared.clients + double(sentPaced[k])) / rate * 1e9);
                if (now >= due) {
                    load[k]->sendChange();
                    ++sentPaced[k];
                }
            } else if (!kicked) {
                load[k]->sendChange();
            }
        }
        kicked = true;
    });
    tick.start(1);
    loop.exec();
    load.clear();
}

// Where the clients connect: see the usage at the top.
enum class Target
{
    Direct,
    Proxied,
    Program,
    ProgramSync,
    ProgramTls,
};

const char* targetName(Target target)
{
    switch (target) {
    case Target::Direct:
        return "direct";
    case Target::Proxied:
        return "proxied";
    case Target::Program:
        return "program";
    case Target::ProgramSync:
        return "program-sync";
    case Target::ProgramTls:
        return "program-tls";
    }
    return "?";
}

int runLoad(uint32_t clients, double rate, bool transactions, Target target, const QString& jsonPath)
{
    using CanvasLoad::kSecond;
    const int64_t warmUp = 5 * kSecond, window = 20 * kSecond, drainLimit = 10 * kSecond;

    // A thousand clients need two descriptors each here and in the server.
    CanvasLoad::raiseFileLimit();
    const bool program = target == Target::Program || target == Target::ProgramSync || target == Target::ProgramTls;
    FanOutProgram::Program started;
    CanvasLoad::ServerChild& server = started.child;
    bool tlsConfigured = true;
    if (target == Target::ProgramTls)
        started.configure = [&](Korrin::Settings& s) { tlsConfigured = configureTls(started.data.path(), s); };
    if (program) {
        if (!FanOutProgram::start(started, "FANOUT_SERVER_CORE") || !tlsConfigured)
            return 1;
        server.port = target == Target::ProgramSync ? started.syncPort : started.publicPort;
    } else if (!CanvasLoad::startServerChild(server, 200, "FANOUT_SERVER_CORE",
                                             target == Target::Proxied ? QStringList{QStringLiteral("proxied")} : QStringList{})) {
        return 1;
    }
    const uint16_t port = server.port;
    const QByteArray loadBefore = CanvasLoad::loadAverage();

    Shared shared(clients);
    shared.tls = target == Target::ProgramTls;
    // One load thread per core the load was given, so that the load never competes with itself for a core.
    const uint32_t threads = uint32_t(std::clamp<size_t>(server.loadCores.size(), 1, 6));
    std::vector<Results> results(threads);
    std::vector<std::unique_ptr<QThread>> workers;
    for (uint32_t w = 0; w < threads; ++w) {
        workers.emplace_back(QThread::create(runWorker, w, threads, port, rate, transactions, started.documentId,
                                             std::ref(results[w]), std::ref(shared)));
        workers.back()->start();
    }

    const int64_t setupStart = monotonicNs();
    const int64_t setupLimit = setupStart + 120 * kSecond;
    while (monotonicNs() < setupLimit && shared.ready.load() < clients)
        QThread::msleep(10);
    std::fprintf(stderr, "%u of %u clients ready after %.1f s\n", shared.ready.load(), clients,
                 double(monotonicNs() - setupStart) / 1e9);
    // How the joins slow down as the canvas fills: the mean time per join over each tenth of the clients, and
    // what the server has spent on them.
    const uint32_t joined = shared.ready.load(), step = std::max<uint32_t>(1, clients / 10);
    for (uint32_t k = step; k <= joined; k += step) {
        const int64_t at = shared.readyNs[k - 1].load(), from = k > step ? shared.readyNs[k - step - 1].load() : setupStart;
        std::fprintf(stderr, "joins %u..%u: done at %.3f s, %.3f ms per join\n", k - step + 1, k,
                     double(at - setupStart) / 1e9, double(at - from) / 1e6 / step);
    }
    const CanvasLoad::ProcessSample joinedSample = CanvasLoad::sample(server.process.processId());
    const Longest joinLongest = longestSoFar(server.process, {});
    std::fprintf(stderr,
                 "server after the joins: %.1f s CPU, %ld kB RSS, longest main-thread stretch %.1f ms, longest turn "
                 "%.1f ms\n",
                 joinedSample.cpuSeconds, joinedSample.rssKb, joinLongest.stretch, joinLongest.turn);
    // Every widget reaches every client before the clock starts.
    QThread::msleep(1000);

    const int64_t t0 = monotonicNs();
    shared.windowStart = t0 + warmUp;
    shared.windowEnd = shared.windowStart + window;
    shared.t0.store(t0);
    while (monotonicNs() < shared.windowStart)
        QThread::msleep(5);
    const CanvasLoad::ProcessSample before = CanvasLoad::sample(server.process.processId());
    const CanvasLoad::ProcessSample loadBeforeWindow = CanvasLoad::sample(QCoreApplication::applicationPid());
    while (monotonicNs() < shared.windowEnd)
        QThread::msleep(5);
    const CanvasLoad::ProcessSample after = CanvasLoad::sample(server.process.processId());
    const CanvasLoad::ProcessSample loadAfterWindow = CanvasLoad::sample(QCoreApplication::applicationPid());
    const int64_t drainEnd = monotonicNs() + drainLimit;
    const auto drained = [&] {
        for (uint32_t r = 0; r < clients; ++r) {
            for (uint32_t o = 0; o < clients; ++o) {
                if (o != r && shared.lastSeq[size_t(r) * clients + o].load(std::memory_order_relaxed) <
                                  shared.sent[o].load(std::memory_order_relaxed))
                    return false;
            }
        }
        return true;
    };
    while (monotonicNs() < drainEnd && !drained())
        QThread::msleep(10);
    const bool complete = drained();
    // Read before the clients leave: a thousand links closing at once is not part of the run.
    const Longest runLongest = longestSoFar(server.process, joinLongest);
    shared.stop.store(true);
    for (const auto& worker : workers)
        worker->wait();
    const QByteArray loadAfter = CanvasLoad::loadAverage();
    if (program) {
        FanOutProgram::stop(started);
    } else {
        server.process.kill();
        server.process.waitForFinished(5000);
    }

    Results all;
    int64_t busiestThreadNs = 0;
    for (Results& part : results) {
        busiestThreadNs = std::max(busiestThreadNs, part.windowCpuNs);
        all.latencyNs.insert(all.latencyNs.end(), part.latencyNs.begin(), part.latencyNs.end());
        all.deliveredInWindow += part.deliveredInWindow;
        all.gaps += part.gaps;
        all.reorders += part.reorders;
        all.refused += part.refused;
    }
    const double windowSeconds = double(window) / 1e9;
    // The program prints no stretches or turns of its own.
    const auto measured = [program](double ms) { return program ? QStringLiteral("null") : QString::number(ms, 'f', 1); };
    const size_t samples = all.latencyNs.size();
    const double p50 = CanvasLoad::percentile(all.latencyNs, 0.50), p95 = CanvasLoad::percentile(all.latencyNs, 0.95),
                 p99 = CanvasLoad::percentile(all.latencyNs, 0.99);
    const double max = samples ? double(*std::max_element(all.latencyNs.begin(), all.latencyNs.end())) / 1e6 : 0;
    const QString json =
        QStringLiteral("{\"clients\": %1, \"mode\": \"%2\", \"rate\": %3, \"samples\": %4, \"p50_ms\": %5, "
                       "\"p95_ms\": %6, \"p99_ms\": %7, \"max_ms\": %8, \"delivered_per_s\": %9, \"gaps\": %10, "
                       "\"reorders\": %11, \"drained\": %12, \"server_cpu_percent\": %13, \"server_rss_kb\": %14, "
                       "\"load_threads\": %15, \"server_pinned\": %16, \"change\": \"%17\", \"refused\": %18, "
                       "\"load_average_before\": \"%19\", \"load_average_after\": \"%20\", \"join_stretch_max_ms\": %21, "
                       "\"stretch_max_ms\": %22, \"links_down\": %23, \"join_turn_max_ms\": %24, \"turn_max_ms\": %25, \"target\": \"%26\", "
                       "\"load_cpu_percent\": %27, \"load_thread_cpu_max_percent\": %28}")
            .arg(clients)
            .arg(rate > 0 ? QStringLiteral("paced") : QStringLiteral("saturating"))
            .arg(rate)
            .arg(qulonglong(samples))
            .arg(p50, 0, 'f', 3)
            .arg(p95, 0, 'f', 3)
            .arg(p99, 0, 'f', 3)
            .arg(max, 0, 'f', 3)
            .arg(double(all.deliveredInWindow) / windowSeconds, 0, 'f', 0)
            .arg(all.gaps)
            .arg(all.reorders)
            .arg(complete ? QStringLiteral("true") : QStringLiteral("false"))
            .arg((after.cpuSeconds - before.cpuSeconds) / windowSeconds * 100.0, 0, 'f', 1)
            .arg(after.rssKb)
            .arg(threads)
            .arg(server.pinned ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(transactions ? QStringLiteral("transaction") : QStringLiteral("flush"))
            .arg(all.refused)
            .arg(QString::fromLatin1(loadBefore))
            .arg(QString::fromLatin1(loadAfter))
            .arg(measured(joinLongest.stretch))
            .arg(measured(runLongest.stretch))
            .arg(shared.linksDown.load())
            .arg(measured(joinLongest.turn))
            .arg(measured(runLongest.turn))
            .arg(QString::fromLatin1(targetName(target)))
            .arg((loadAfterWindow.cpuSeconds - loadBeforeWindow.cpuSeconds) / windowSeconds * 100.0, 0, 'f', 1)
            .arg(double(busiestThreadNs) / double(window) * 100.0, 0, 'f', 1);
    std::printf("%s\n", qPrintable(json));
    if (!jsonPath.isEmpty()) {
        QFile file(jsonPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(json.toUtf8() + '\n');
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("server"))
        return runServer(args[2].toInt(), args.size() > 3 && args[3] == QLatin1String("proxied"));
    if (args.size() >= 4 && args[1] == QLatin1String("run")) {
        // The optional words after the rate, then the json file.
        int at = 4;
        const auto word = [&](const char* a, const char* b) {
            if (args.size() > at && (args[at] == QLatin1String(a) || args[at] == QLatin1String(b)))
                return args[at++];
            return QString();
        };
        const bool transactions = word("flush", "transaction") == QLatin1String("transaction");
        Target target = Target::Direct;
        for (Target t : {Target::Direct, Target::Proxied, Target::Program, Target::ProgramSync, Target::ProgramTls}) {
            if (args.size() > at && args[at] == QLatin1String(targetName(t))) {
                target = t;
                ++at;
                break;
            }
        }
        return runLoad(args[2].toUInt(), args[3].toDouble(), transactions, target,
                       args.size() > at ? args[at] : QString());
    }
    std::fprintf(stderr,
                 "FanOutLoad run <clients> <changes/s per client, 0: saturating> [flush|transaction] "
                 "[direct|proxied|program|program-sync|program-tls] [json file]\n");
    return 2;
}
