// How long one client's small change takes to reach another subscriber of its canvas while a third client
// floods the server with 1 MiB changes of a canvas of its own and a thousand further connections open (TCP,
// handshake, guest login), over and over. The prober sends a change every 10 ms; the watcher records receipt
// time minus send time (CLOCK_MONOTONIC, shared by the processes). First 5 s quiet, then the load: 3 s
// warm-up and the measured window. The server runs in a child process pinned with taskset to one core (the
// last, or FLOOD_SERVER_CORE); the load threads keep off it.
//
//   FloodFairnessLoad run [window seconds, default 20] [connections, default 1000] [flood: 1 or 0] [json file]
//   FloodFairnessLoad server <seconds>      (started by run: prints "port <n>", stops after the given time)

#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "server/ServerSyncWiring.h"
#include "support/server/HandShakePeer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace Korrin;

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr qint64 kFloodChange = 1 << 20;
// What the flooder keeps queued in its transport beyond what TCP holds: the server always has input waiting.
constexpr qint64 kFloodQueued = 4 << 20;

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// ---- server process ----

std::shared_ptr<ServerDocument> canvas(KorrinServer& server, const std::shared_ptr<ServerDocumentNodeTypes>& types,
                                       const QByteArray& id)
{
    auto document = ServerDocument::create(server.typeRegistry(), nullptr);
    document->setId(id);
    document->setDocumentType("qv-brevia");
    document->setNodeTypes(types);
    auto root = std::make_shared<ServerNode>(document.get());
    root->name = "root";
    root->type = "canvas";
    root->guid = "guid-root";
    document->setRootNode(root);
    document->setStored(true);
    return document;
}

int runServer(int seconds)
{
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Warning);
    QTemporaryDir root;
    Settings settings;
    settings.setRoot(root.path());
    settings.setTcpAddress(QStringLiteral("127.0.0.1"));
    settings.setTcpPort(0);
    settings.setSqlEnabled(false);
    settings.setJsonStorageEnabled(false);
    auto server = KorrinServer::create(settings, {}, nullptr, nullptr);
    auto services = std::make_shared<SyncServices>();
    ServerComponents components;
    components.makeConnection = ServerSyncWiring::connectionFactory(services);
    server->setComponents(components);
    if (!server->start())
        return 1;

    auto types = std::make_shared<ServerDocumentNodeTypes>("qv-brevia");
    for (const char* name : {"canvas", "widget"}) {
        ServerNodeTypeDefinition definition;
        definition.name = name;
        ServerAttributeTypeDefinition pos;
        pos.name = "pos";
        pos.typeId = Brisko::ValueTypeId::Text;
        definition.attributes.append(pos);
        types->addType(definition);
    }
    const auto flood = canvas(*server, types, "flood");
    const auto probe = canvas(*server, types, "probe");

    // The first connection to log in (the flooder) is subscribed to its canvas, the next two (prober and
    // watcher) to theirs, under wire id 1, as the document channel would; the load starts them one by one.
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
            connection->documents().setDocumentWireId(1, document->id(), document);
            auto link = connection->nodeSyncHandler()->findOrCreateDocumentSyncHandler(1, false);
            document->sendDocumentToNewSubscriber(link.get());
            if (subscribed.size() == 3)
                subscriber.stop();
        }
    });
    subscriber.start(5);
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    std::printf("port %u\n", unsigned(server->tcpServer().serverPort()));
    std::fflush(stdout);
    const int rc = QCoreApplication::exec();
    server->stop();
    return rc;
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
    std::mutex mutex; // guards the sample vectors
    std::vector<int64_t> quietNs;
    std::vector<int64_t> loadedNs;
    std::vector<int64_t> loginNs;
    int64_t sent = 0;
    int64_t received = 0;
};

QByteArray textValue(const QString& text)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(text);
    return bundle.bytes();
}

QByteArray changeBundle(const QByteArray& value)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    MessageAttributeSimpleChange change;
    change.wireId = 3;
    change.value = value;
    change.write(writer);
    return bundle.bytes();
}

// One subscribed client: after its canvas arrived it introduces a widget with the attribute "pos" (read id 3),
// whose changes it then sends; as the watcher it records the prober's stamps.
class CanvasClient : public Tolvik::TransportReceiver
{
public:
    enum Role { Flooder, Prober, Watcher };

    CanvasClient(Role role, uint16_t port, Shared& shared)
        : m_role(role), m_shared(shared)
    {
        m_transport = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("flood-load"), false);
        m_transport->setAllReceivers(this);
        m_transport->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
        TestSupport::HandShakePeer::Script script;
        script.initKey().connect({"3.2.0"}).credentials({});
        m_transport->send(0, script.bytes());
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
        m_transport->send(2, changeBundle(textValue(QStringLiteral("%1 %2").arg(seq).arg(monotonicNs()))));
    }

    void receiveData(int stream, const QByteArray& bytes) override
    {
        if (stream != 2)
            return;
        const int64_t now = monotonicNs();
        const Brisko::BundleCore bundle(bytes);
        MessageReader reader(bundle, nullptr, kProtocol_3_2_0);
        try {
            while (!reader.atEnd() && readOne(reader.readMessageType(), reader, now)) {
            }
        } catch (const std::exception&) {
        }
    }

private:
    bool readOne(uint32_t type, MessageReader& reader, int64_t now)
    {
        switch (type) {
        case MESSAGE_NODE_INTRODUCE_ROOT:
        case MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT:
        case MESSAGE_NODE_INTRODUCE: {
            MessageNodeIntroduce m;
            m.read(reader);
            return true;
        }
        case MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE: {
            MessageAttributeSimpleIntroduce m;
            m.read(reader);
            return true;
        }
        case MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID: {
            MessageAttributeIntroduceOnlyId m;
            m.read(reader);
            return true;
        }
        case MESSAGE_ATTRIBUTE_SIMPLE_CHANGE: {
            MessageAttributeSimpleChange m;
            m.read(reader);
            record(m.value, now);
            return true;
        }
        case MESSAGE_TRANSACTION_BEGIN: {
            MessageTransactionBegin m;
            m.read(reader);
            return true;
        }
        case MESSAGE_TRANSACTION_END: {
            MessageTransactionEnd m;
            m.read(reader);
            return true;
        }
        case MESSAGE_DOCUMENT_CONNECTION_ACTIVE: {
            MessageDocumentConnectionActive m;
            m.read(reader);
            return true;
        }
        case MESSAGE_DOCUMENT_BEGIN:
            return true;
        case MESSAGE_DOCUMENT_END:
            if (!m_introduced)
                introduce();
            return true;
        default:
            return false;
        }
    }

    void introduce()
    {
        m_introduced = true;
        ++m_shared.ready;
        if (m_role == Watcher)
            return;
        Brisko::BundleCore bundle;
        MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
        MessageDocumentConnectionActive active;
        active.documentWireId = 1;
        active.write(writer);
        MessageNodeIntroduce root;
        root.type = MESSAGE_NODE_INTRODUCE_ROOT;
        root.guid = "guid-root";
        root.wireId = 1;
        root.typeName = "canvas";
        root.name = "root";
        root.write(writer);
        MessageNodeIntroduce widget;
        widget.guid = m_role == Flooder ? "guid-flood" : "guid-probe";
        widget.wireId = 2;
        widget.hostWireId = 1;
        widget.typeName = "widget";
        widget.name = widget.guid;
        widget.write(writer);
        MessageAttributeSimpleIntroduce pos;
        pos.wireId = 3;
        pos.nodeWireId = 2;
        pos.typeId = Brisko::ValueTypeId::Text;
        pos.name = "pos";
        pos.value = textValue(QStringLiteral("0 0"));
        pos.write(writer);
        m_transport->send(2, bundle.bytes());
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
        std::lock_guard lock(m_shared.mutex);
        ++m_shared.received;
        if (sentNs >= m_shared.quietStart && sentNs < m_shared.loadStart)
            m_shared.quietNs.push_back(now - sentNs);
        else if (sentNs >= m_shared.windowStart && sentNs < m_shared.windowEnd)
            m_shared.loadedNs.push_back(now - sentNs);
    }

    Role m_role;
    Shared& m_shared;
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
            std::lock_guard lock(shared.mutex);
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
        static const QByteArray script =
            TestSupport::HandShakePeer::Script().initKey().connect({"3.2.0"}).credentials({}).bytes();
        drop();
        m_bundles = 0;
        m_done = false;
        m_startNs = monotonicNs();
        m_transport = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("opener"), false);
        m_transport->setReceiver(0, this);
        m_transport->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
        m_transport->send(0, script);
    }
    void drop()
    {
        if (!m_transport)
            return;
        m_transport->setReceiver(0, nullptr);
        m_transport->close();
        m_transport.reset();
    }
    void receiveData(int, const QByteArray& bytes) override
    {
        if (++m_bundles != 2)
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
                    std::lock_guard lock(shared.mutex);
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

struct ProcessSample
{
    double cpuSeconds = 0;
    long rssKb = 0;
};

ProcessSample sample(qint64 pid)
{
    ProcessSample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            s.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return s;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

double percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return double(values[at]) / 1e6;
}

double maximum(const std::vector<int64_t>& values)
{
    return values.empty() ? 0 : double(*std::max_element(values.begin(), values.end())) / 1e6;
}

int runLoad(int windowSeconds, int connections, bool flood, const QString& jsonPath)
{
    // Each connection needs a descriptor here and one in the server (the child inherits the limit).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    QProcess serverProcess;
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList serverArgs{QStringLiteral("server"), QString::number(windowSeconds + 120)};
    const long serverCore = qEnvironmentVariableIsSet("FLOOD_SERVER_CORE")
                                ? qEnvironmentVariableIntValue("FLOOD_SERVER_CORE")
                                : cores - 1;
    const bool pinned = cores > 1 && !QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty();
    if (pinned)
        serverProcess.start(QStringLiteral("taskset"),
                            QStringList{QStringLiteral("-c"), QString::number(serverCore), self} + serverArgs);
    else
        serverProcess.start(self, serverArgs);
    if (!serverProcess.waitForReadyRead(30000))
        return 1;
    const uint16_t port = uint16_t(serverProcess.readLine().trimmed().mid(5).toUInt());
    if (port == 0)
        return 1;
    if (pinned) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (long c = 0; c < cores; ++c) {
            if (c != serverCore)
                CPU_SET(int(c), &set);
        }
        sched_setaffinity(0, sizeof(set), &set);
    }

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
        serverProcess.kill();
        serverProcess.waitForFinished(5000);
        return 1;
    }
    for (int t = 0; t < openerThreads; ++t) {
        const int count = connections / openerThreads + (t < connections % openerThreads ? 1 : 0);
        threads.emplace_back(QThread::create(runOpeners, port, count, std::ref(shared)));
        threads.back()->start();
    }

    const QByteArray loadBefore = loadAverage();
    const int64_t t0 = monotonicNs() + kSecond / 10;
    shared.loadStart = t0 + 5 * kSecond;
    shared.windowStart = shared.loadStart + 3 * kSecond;
    shared.windowEnd = shared.windowStart + int64_t(windowSeconds) * kSecond;
    shared.quietStart = t0;
    while (monotonicNs() < shared.windowStart)
        QThread::msleep(5);
    const ProcessSample before = sample(serverProcess.processId());
    while (monotonicNs() < shared.windowEnd)
        QThread::msleep(5);
    const ProcessSample after = sample(serverProcess.processId());
    // The last probes of the window may still be on their way.
    const int64_t drainEnd = monotonicNs() + 5 * kSecond;
    while (monotonicNs() < drainEnd) {
        {
            std::lock_guard lock(shared.mutex);
            if (shared.received >= shared.sent)
                break;
        }
        QThread::msleep(5);
    }
    const QByteArray loadAfter = loadAverage();
    shared.stop = true;
    for (const auto& thread : threads)
        thread->wait();
    serverProcess.kill();
    serverProcess.waitForFinished(5000);

    std::lock_guard lock(shared.mutex);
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
            .arg(percentile(shared.quietNs, 0.50), 0, 'f', 3)
            .arg(percentile(shared.quietNs, 0.99), 0, 'f', 3)
            .arg(qulonglong(shared.loadedNs.size()))
            .arg(percentile(shared.loadedNs, 0.50), 0, 'f', 3)
            .arg(percentile(shared.loadedNs, 0.99), 0, 'f', 3)
            .arg(maximum(shared.loadedNs), 0, 'f', 3)
            .arg(shared.sent - shared.received)
            .arg(double(shared.floodBytesInWindow.load()) / double(1 << 20) / window, 0, 'f', 1)
            .arg(double(shared.logins.load()) / window, 0, 'f', 0)
            .arg(shared.loginFailures.load())
            .arg(shared.bursts.load())
            .arg(percentile(shared.loginNs, 0.50), 0, 'f', 1)
            .arg(percentile(shared.loginNs, 0.99), 0, 'f', 1)
            .arg((after.cpuSeconds - before.cpuSeconds) / window * 100.0, 0, 'f', 1)
            .arg(after.rssKb)
            .arg(pinned ? QStringLiteral("true") : QStringLiteral("false"))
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
