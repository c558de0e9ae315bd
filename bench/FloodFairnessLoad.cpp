// How long one client's small change takes to reach another subscriber of its canvas while a third client
// floods the server with 1 MiB changes of a canvas of its own and a thousand further connections open (TCP,
// handshake, guest login), over and over. The prober sends a change every 10 ms; the watcher records receipt
// time minus send time (CLOCK_MONOTONIC, shared by the processes). First 5 s quiet, then the load: 3 s
// warm-up and the measured window. The server runs in a child process pinned with taskset to one core (the
// last, or FLOOD_SERVER_CORE); the load threads keep off it.
//
//   FloodFairnessLoad run [window seconds, default 20] [connections, default 1000] [flood: 1 or 0] [json file]
//   FloodFairnessLoad server <seconds>      (started by run: prints "port <n>", stops after the given time)

#include "CanvasLoad.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include "documents/ServerDocument.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageReader.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "sync/ServerToClientConnection.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Korrin;
using CanvasLoad::kSecond;
using CanvasLoad::monotonicNs;

namespace {

constexpr qint64 kFloodChange = 1 << 20;
// What the flooder keeps queued in its transport beyond what TCP holds: the server always has input waiting.
constexpr qint64 kFloodQueued = 4 << 20;

// ---- server process ----

int runServer(int seconds)
{
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Warning);
    QTemporaryDir root;
    const std::shared_ptr<KorrinServer> server = CanvasLoad::startServer(root);
    if (!server)
        return 1;
    const auto types = CanvasLoad::canvasTypes();
    const auto flood = CanvasLoad::canvas(*server, types, "flood");
    const auto probe = CanvasLoad::canvas(*server, types, "probe");

    // The first connection to log in (the flooder) is subscribed to its canvas, the next two (prober and
    // watcher) to theirs; the load starts them one by one.
    std::vector<uint32_t> subscribed;
    QTimer subscriber;
    QObject::connect(&subscriber, &QTimer::timeout, [&] {
        for (const auto& logged : server->connections()) {
            auto connection = std::dynamic_pointer_cast<ServerToClientConnection>(logged);
            if (!connection || std::find(subscribed.begin(), subscribed.end(), connection->connectionId()) !=
                                   subscribed.end())
                continue;
            const auto& document = subscribed.empty() ? flood : probe;
            subscribed.push_back(connection->connectionId());
            CanvasLoad::subscribe(*connection, document);
            if (subscribed.size() == 3)
                subscriber.stop();
        }
    });
    subscriber.start(5);
    return CanvasLoad::serve(*server, seconds);
}

// ---- load process ----

// The clock's phases, fixed by the main thread before the load threads use them, and what they report.
struct Shared
{
    std::atomic<int64_t> quietStart{0};
    std::atomic<int64_t> loadStart{0};
    std::atomic<int64_t> windowStart{0};
    std::atomic<int64_t> windowEnd{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<int64_t> floodBytesInWindow{0};
    std::atomic<int64_t> logins{0};
    std::atomic<int64_t> loginFailures{0};
    std::atomic<int64_t> bursts{0};
    Locking::Mutex mutex; // guards the sample vectors
    std::vector<int64_t> quietNs LOCKING_GUARDED_BY(mutex);
    std::vector<int64_t> loadedNs LOCKING_GUARDED_BY(mutex);
    std::vector<int64_t> loginNs LOCKING_GUARDED_BY(mutex);
    int64_t sent = 0;
    int64_t received = 0;
};

// One subscribed client: after its canvas arrived it introduces a widget with the attribute "pos" (read id 3),
// whose changes it then sends; as the watcher it records the prober's stamps.
class CanvasClient : public Tolvik::TransportReceiver
{
public:
    enum Role { Flooder, Prober, Watcher };

    CanvasClient(Role role, uint16_t port, Shared& shared)
        : m_role(role), m_shared(shared)
    {
        m_events.value = [this](const QByteArray& value, bool change) {
            if (change)
                record(value, monotonicNs());
        };
        m_events.documentEnd = [this] {
            if (!m_introduced)
                introduce();
        };
        m_transport = CanvasLoad::connectGuest(QStringLiteral("flood-load"), port, this);
    }
    ~CanvasClient() override
    {
        m_transport->setAllReceivers(nullptr);
        m_transport->close();
    }

    bool introduced() const { return m_introduced; }

    // Keeps the flooder's queue topped up with 1 MiB changes, two values in turn so each one is a change.
    void topUp()
    {
        using CanvasLoad::changeBundle, CanvasLoad::textValue;
        static const QByteArray changes[2] = {changeBundle(textValue(QString(int(kFloodChange), QLatin1Char('a')))),
                                              changeBundle(textValue(QString(int(kFloodChange), QLatin1Char('b'))))};
        const int64_t now = monotonicNs();
        while (m_transport->bytesInWriteStream(2) < kFloodQueued) {
            m_transport->send(2, changes[m_flip ^= 1]);
            if (now >= m_shared.windowStart && now < m_shared.windowEnd)
                m_shared.floodBytesInWindow += changes[0].size();
        }
    }

    void sendStamp(uint32_t seq)
    {
        const QString stamp = QStringLiteral("%1 %2").arg(seq).arg(monotonicNs());
        m_transport->send(2, CanvasLoad::changeBundle(CanvasLoad::textValue(stamp)));
    }

    void receiveData(int stream, const QByteArray& bytes) override
    {
        if (stream == 2)
            CanvasLoad::readNodeSync(bytes, m_events);
    }

private:
    void introduce()
    {
        m_introduced = true;
        ++m_shared.ready;
        if (m_role == Watcher)
            return;
        const QByteArray guid = m_role == Flooder ? "guid-flood" : "guid-probe";
        m_transport->send(2, CanvasLoad::widgetBundle(guid, guid, CanvasLoad::textValue(QStringLiteral("0 0"))));
    }

    void record(const QByteArray& value, int64_t now)
    {
        if (m_role != Watcher)
            return;
        Brisko::BundleCore bundle(value);
        Brisko::BundleReaderCore reader(bundle);
        QString text;
        try {
            reader.read(text);
        } catch (const std::exception&) {
            return;
        }
        const QStringList parts = text.split(QLatin1Char(' '));
        if (parts.size() != 2 || parts[0].toUInt() == 0)
            return;
        const int64_t sentNs = parts[1].toLongLong();
        Locking::ScopedLock lock(m_shared.mutex);
        ++m_shared.received;
        if (sentNs >= m_shared.quietStart && sentNs < m_shared.loadStart)
            m_shared.quietNs.push_back(now - sentNs);
        else if (sentNs >= m_shared.windowStart && sentNs < m_shared.windowEnd)
            m_shared.loadedNs.push_back(now - sentNs);
    }

    Role m_role;
    Shared& m_shared;
    CanvasLoad::NodeSyncEvents m_events;
    std::shared_ptr<Tolvik::TransportManagerTCP> m_transport;
    bool m_introduced = false;
    int m_flip = 0;
};

// Runs the thread's event loop, calling tick every millisecond until the main thread says stop.
void loop(Shared& shared, const std::function<void()>& tick)
{
    QEventLoop events;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (shared.stop.load()) {
            events.quit();
            return;
        }
        tick();
    });
    timer.start(1);
    events.exec();
}

void runFlooder(uint16_t port, bool flood, Shared& shared)
{
    CanvasClient flooder(CanvasClient::Flooder, port, shared);
    loop(shared, [&] {
        const int64_t start = shared.loadStart.load();
        if (flood && flooder.introduced() && start != 0 && monotonicNs() >= start)
            flooder.topUp();
    });
}

// The prober and the watcher; the watcher logs in once the prober has its canvas, as the server expects.
void runProbe(uint16_t port, Shared& shared)
{
    CanvasClient prober(CanvasClient::Prober, port, shared);
    std::unique_ptr<CanvasClient> watcher;
    uint32_t seq = 0;
    int64_t due = 0;
    loop(shared, [&] {
        if (!watcher && prober.introduced())
            watcher = std::make_unique<CanvasClient>(CanvasClient::Watcher, port, shared);
        const int64_t start = shared.quietStart.load(), now = monotonicNs();
        if (start == 0 || now < start || now >= shared.windowEnd)
            return;
        if (due == 0)
            due = start;
        if (now >= due) {
            prober.sendStamp(++seq);
            due += 10000000;
            Locking::ScopedLock lock(shared.mutex);
            ++shared.sent;
        }
    });
}

// One opening connection: handshake and guest login; done when the credentials are answered.
class Opener : public Tolvik::TransportReceiver
{
public:
    void begin(uint16_t port)
    {
        drop();
        m_bundles = 0;
        m_done = false;
        m_startNs = monotonicNs();
        m_transport = CanvasLoad::connectGuest(QStringLiteral("opener"), port, this);
    }
    void drop()
    {
        if (!m_transport)
            return;
        m_transport->setAllReceivers(nullptr);
        m_transport->close();
        m_transport.reset();
    }
    void receiveData(int stream, const QByteArray& bytes) override
    {
        if (stream != 0 || ++m_bundles != 2)
            return;
        m_done = true;
        m_tookNs = monotonicNs() - m_startNs;
        const Brisko::BundleCore bundle(bytes);
        MessageReader reader(bundle, nullptr, kProtocol_3_2_0);
        m_ok = reader.readMessageType() == MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE;
        if (m_ok) {
            MessageHandShakeCredentialsResponse response;
            response.read(reader);
            m_ok = response.errorCode == 0;
        }
    }
    bool done() const { return m_done; }
    bool ok() const { return m_ok; }
    int64_t tookNs() const { return m_tookNs; }

private:
    std::shared_ptr<Tolvik::TransportManagerTCP> m_transport;
    int m_bundles = 0;
    bool m_done = false;
    bool m_ok = false;
    int64_t m_startNs = 0;
    int64_t m_tookNs = 0;
};

// Opens its share of the connections at once, waits until every one has logged in (30 s at most), closes
// them all and opens them again, for as long as the load runs.
void runOpeners(uint16_t port, int count, Shared& shared)
{
    std::vector<Opener> openers(static_cast<size_t>(count));
    if (openers.empty())
        return;
    bool open = false;
    int64_t burstStart = 0;
    loop(shared, [&] {
        const int64_t start = shared.loadStart.load(), now = monotonicNs();
        if (start == 0 || now < start)
            return;
        if (!open) {
            if (now >= shared.windowEnd)
                return;
            for (Opener& opener : openers)
                opener.begin(port);
            open = true;
            burstStart = now;
            return;
        }
        const bool all = std::all_of(openers.begin(), openers.end(), [](const Opener& o) { return o.done(); });
        if (!all && now - burstStart < 30 * kSecond)
            return;
        const bool counted = burstStart >= shared.windowStart && burstStart < shared.windowEnd;
        for (Opener& opener : openers) {
            if (counted) {
                ++(opener.done() && opener.ok() ? shared.logins : shared.loginFailures);
                if (opener.done()) {
                    Locking::ScopedLock lock(shared.mutex);
                    shared.loginNs.push_back(opener.tookNs());
                }
            }
            opener.drop();
        }
        if (counted)
            ++shared.bursts;
        open = false;
    });
    for (Opener& opener : openers)
        opener.drop();
}

double maximum(const std::vector<int64_t>& values)
{
    return values.empty() ? 0 : double(*std::max_element(values.begin(), values.end())) / 1e6;
}

int runLoad(int windowSeconds, int connections, bool flood, const QString& jsonPath)
{
    // Each connection needs a descriptor here and one in the server.
    CanvasLoad::raiseFileLimit();
    CanvasLoad::ServerChild server;
    if (!CanvasLoad::startServerChild(server, windowSeconds + 120, "FLOOD_SERVER_CORE"))
        return 1;
    const uint16_t port = server.port;

    Shared shared;
    const int openerThreads = 3;
    std::vector<std::unique_ptr<QThread>> threads;
    const auto waitReady = [&](int n) {
        const int64_t limit = monotonicNs() + 30 * kSecond;
        while (shared.ready.load() < n && monotonicNs() < limit)
            QThread::msleep(5);
        return shared.ready.load() >= n;
    };
    threads.emplace_back(QThread::create(runFlooder, port, flood, std::ref(shared)));
    threads.back()->start();
    const bool flooderReady = waitReady(1);
    threads.emplace_back(QThread::create(runProbe, port, std::ref(shared)));
    threads.back()->start();
    if (!flooderReady || !waitReady(3)) {
        std::fprintf(stderr, "the canvas clients did not get their canvases\n");
        shared.stop = true;
        for (const auto& thread : threads)
            thread->wait();
        server.process.kill();
        server.process.waitForFinished(5000);
        return 1;
    }
    for (int t = 0; t < openerThreads; ++t) {
        const int count = connections / openerThreads + (t < connections % openerThreads ? 1 : 0);
        threads.emplace_back(QThread::create(runOpeners, port, count, std::ref(shared)));
        threads.back()->start();
    }

    const QByteArray loadBefore = CanvasLoad::loadAverage();
    const int64_t t0 = monotonicNs() + kSecond / 10;
    shared.loadStart = t0 + 5 * kSecond;
    shared.windowStart = shared.loadStart + 3 * kSecond;
    shared.windowEnd = shared.windowStart + int64_t(windowSeconds) * kSecond;
    shared.quietStart = t0;
    while (monotonicNs() < shared.windowStart)
        QThread::msleep(5);
    const CanvasLoad::ProcessSample before = CanvasLoad::sample(server.process.processId());
    while (monotonicNs() < shared.windowEnd)
        QThread::msleep(5);
    const CanvasLoad::ProcessSample after = CanvasLoad::sample(server.process.processId());
    // The last probes of the window may still be on their way.
    const int64_t drainEnd = monotonicNs() + 5 * kSecond;
    while (monotonicNs() < drainEnd) {
        {
            Locking::ScopedLock lock(shared.mutex);
            if (shared.received >= shared.sent)
                break;
        }
        QThread::msleep(5);
    }
    const QByteArray loadAfter = CanvasLoad::loadAverage();
    shared.stop = true;
    for (const auto& thread : threads)
        thread->wait();
    server.process.kill();
    server.process.waitForFinished(5000);

    Locking::ScopedLock lock(shared.mutex);
    const double window = double(windowSeconds);
    const QString json =
        QStringLiteral("{\"flood\": %22, \"connections\": %1, \"window_s\": %2, \"quiet_samples\": %3, \"quiet_p50_ms\": %4, "
                       "\"quiet_p99_ms\": %5, \"samples\": %6, \"p50_ms\": %7, \"p99_ms\": %8, \"max_ms\": %9, "
                       "\"lost\": %10, \"flood_mib_per_s\": %11, \"logins_per_s\": %12, \"login_failures\": %13, "
                       "\"bursts\": %14, \"login_p50_ms\": %15, \"login_p99_ms\": %16, \"server_cpu_percent\": %17, "
                       "\"server_rss_kb\": %18, \"server_pinned\": %19, \"load_average_before\": \"%20\", "
                       "\"load_average_after\": \"%21\"}")
            .arg(connections)
            .arg(windowSeconds)
            .arg(qulonglong(shared.quietNs.size()))
            .arg(CanvasLoad::percentile(shared.quietNs, 0.50), 0, 'f', 3)
            .arg(CanvasLoad::percentile(shared.quietNs, 0.99), 0, 'f', 3)
            .arg(qulonglong(shared.loadedNs.size()))
            .arg(CanvasLoad::percentile(shared.loadedNs, 0.50), 0, 'f', 3)
            .arg(CanvasLoad::percentile(shared.loadedNs, 0.99), 0, 'f', 3)
            .arg(maximum(shared.loadedNs), 0, 'f', 3)
            .arg(shared.sent - shared.received)
            .arg(double(shared.floodBytesInWindow.load()) / double(1 << 20) / window, 0, 'f', 1)
            .arg(double(shared.logins.load()) / window, 0, 'f', 0)
            .arg(shared.loginFailures.load())
            .arg(shared.bursts.load())
            .arg(CanvasLoad::percentile(shared.loginNs, 0.50), 0, 'f', 1)
            .arg(CanvasLoad::percentile(shared.loginNs, 0.99), 0, 'f', 1)
            .arg((after.cpuSeconds - before.cpuSeconds) / window * 100.0, 0, 'f', 1)
            .arg(after.rssKb)
            .arg(server.pinned ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(QString::fromLatin1(loadBefore))
            .arg(QString::fromLatin1(loadAfter))
            .arg(flood ? QStringLiteral("true") : QStringLiteral("false"));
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
    // The server finds its data (document types, SQL) below the source tree's data folder.
    if (!qEnvironmentVariableIsSet("QV_QUADRELLE_ROOT"))
        qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("server"))
        return runServer(args[2].toInt());
    if (args.size() >= 2 && args[1] == QLatin1String("run"))
        return runLoad(args.size() > 2 ? args[2].toInt() : 20, args.size() > 3 ? args[3].toInt() : 1000,
                       args.size() > 4 ? args[4] != QLatin1String("0") : true, args.size() > 5 ? args[5] : QString());
    std::fprintf(stderr, "FloodFairnessLoad run [window seconds] [connections] [flood: 1 or 0] [json file]\n");
    return 2;
}
