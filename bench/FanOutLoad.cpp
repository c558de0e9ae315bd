// Fan-out of one canvas's changes: N clients, each with its own TCP connection, each moving its own widget;
// every other client records receipt time minus send time (CLOCK_MONOTONIC, shared by the two processes).
// The server runs in a child process, pinned with taskset to one core (the last, or FANOUT_SERVER_CORE), the
// load on the others.
//
//   FanOutLoad run <clients> <changes per client per second, 0: saturating> [json file]
//   FanOutLoad server <seconds>      (started by run: prints "port <n>", stops after the given time)
//
// Paced: client i sends at t0 + (i/N + k)/R. Saturating: each client keeps one change that the server has not
// acknowledged (a flush answered on stream 10) and sends the next on the answer. 5 s warm-up, 20 s window,
// then a drain until every client has every other client's last change (10 s at most). The clients are
// spread over up to six load threads, kept off the server's core.

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageFlush.h"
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
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace Korrin;

namespace {

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- server process ----

int runServer(int seconds)
{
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
    auto document = ServerDocument::create(server->typeRegistry(), nullptr);
    document->setId("fan-out");
    document->setDocumentType("qv-brevia");
    document->setNodeTypes(types);
    auto rootNode = std::make_shared<ServerNode>(document.get());
    rootNode->name = "root";
    rootNode->type = "canvas";
    rootNode->guid = "guid-root";
    document->setRootNode(rootNode);
    document->setStored(true);

    // Every logged-in connection is subscribed to the canvas under wire id 1, as the document channel would.
    std::set<uint32_t> subscribed;
    QTimer subscriber;
    QObject::connect(&subscriber, &QTimer::timeout, [&] {
        for (const auto& logged : server->connections()) {
            auto connection = std::dynamic_pointer_cast<ServerToClientConnection>(logged);
            if (!connection || !subscribed.insert(connection->connectionId()).second)
                continue;
            connection->documents().setDocumentWireId(1, document->id(), document);
            auto link = connection->nodeSyncHandler()->findOrCreateDocumentSyncHandler(1, false);
            document->sendDocumentToNewSubscriber(link.get());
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
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    const QByteArray raw(reinterpret_cast<const char*>(&stamp), sizeof(Stamp));
    writer.write(QString::fromLatin1(raw.toHex()));
    return bundle.bytes();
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
    std::vector<std::atomic<uint32_t>> sent;
    std::vector<std::atomic<uint32_t>> lastSeq;
    std::vector<std::atomic<int64_t>> readyNs;
};

class LoadClient : public Tolvik::TransportReceiver
{
public:
    LoadClient(uint32_t index, uint16_t port, bool saturating, Results& results, Shared& shared)
        : m_index(index), m_saturating(saturating), m_results(results), m_shared(shared)
    {
        m_transport = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("fan-out-load"), false);
        m_transport->setAllReceivers(this);
        m_transport->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
        TestSupport::HandShakePeer::Script script;
        script.initKey().connect({"3.2.0"}).credentials({});
        m_transport->send(0, script.bytes());
    }
    ~LoadClient() override
    {
        m_transport->setAllReceivers(nullptr);
        m_transport->close();
    }

    bool waitingForAck() const { return m_waitingForAck; }

    void sendChange()
    {
        Stamp stamp;
        stamp.x = m_index;
        stamp.y = m_seq;
        stamp.seq = ++m_seq;
        stamp.owner = m_index;
        stamp.sentNs = monotonicNs();
        Brisko::BundleCore bundle;
        MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
        MessageAttributeSimpleChange change;
        change.wireId = 3;
        change.value = encodeStamp(stamp);
        change.write(writer);
        m_transport->send(2, bundle.bytes());
        m_shared.sent[m_index].store(m_seq, std::memory_order_relaxed);
        if (m_saturating) {
            Brisko::BundleCore flush;
            MessageWriter flushWriter(flush, nullptr, kProtocol_3_2_0);
            MessageFlush(int32_t(m_seq)).write(flushWriter);
            m_transport->send(10, flush.bytes());
            m_waitingForAck = true;
        }
    }

    void receiveData(int stream, const QByteArray& bytes) override
    {
        if (stream == 10) {
            m_waitingForAck = false;
            // The next change follows the acknowledgement at once while the window is open.
            if (m_saturating && monotonicNs() < m_shared.windowEnd && m_shared.t0.load() != 0)
                sendChange();
            return;
        }
        if (stream != 2)
            return;
        const int64_t now = monotonicNs();
        const Brisko::BundleCore bundle(bytes);
        MessageReader reader(bundle, nullptr, kProtocol_3_2_0);
        try {
            while (!reader.atEnd()) {
                const uint32_t type = reader.readMessageType();
                if (!readOne(type, reader, now))
                    break;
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
            record(m.value, now);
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
                introduceWidget();
            return true;
        default:
            return false;
        }
    }

    void introduceWidget()
    {
        m_introduced = true;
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
        widget.guid = "guid-w" + QByteArray::number(m_index);
        widget.wireId = 2;
        widget.hostWireId = 1;
        widget.typeName = "widget";
        widget.name = "w" + QByteArray::number(m_index);
        widget.write(writer);
        MessageAttributeSimpleIntroduce pos;
        pos.wireId = 3;
        pos.nodeWireId = 2;
        pos.typeId = Brisko::ValueTypeId::Text;
        pos.name = "pos";
        Stamp start;
        start.owner = m_index;
        pos.value = encodeStamp(start);
        pos.write(writer);
        m_transport->send(2, bundle.bytes());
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
    Results& m_results;
    Shared& m_shared;
    std::shared_ptr<Tolvik::TransportManagerTCP> m_transport;
    uint32_t m_seq = 0;
    bool m_introduced = false;
    bool m_waitingForAck = false;
};

// One load thread: its share of the clients (every threads-th), each sending on its schedule; ends when the
// main thread says stop.
void runWorker(uint32_t first, uint32_t step, uint16_t port, double rate, Results& results, Shared& shared)
{
    std::vector<std::unique_ptr<LoadClient>> load;
    std::vector<uint32_t> indices;
    for (uint32_t i = first; i < shared.clients; i += step) {
        load.push_back(std::make_unique<LoadClient>(i, port, rate <= 0, results, shared));
        indices.push_back(i);
    }
    std::vector<uint64_t> sentPaced(load.size(), 0);
    bool kicked = false;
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

double percentile(std::vector<int64_t>& values, double p)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return double(values[at]) / 1e6;
}

int runLoad(uint32_t clients, double rate, const QString& jsonPath)
{
    constexpr int64_t kSecond = 1000000000;
    const int64_t warmUp = 5 * kSecond, window = 20 * kSecond, drainLimit = 10 * kSecond;

    // A thousand clients need two descriptors each here and in the server (the child inherits the limit).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    QProcess serverProcess;
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList serverArgs{QStringLiteral("server"), QStringLiteral("200")};
    // The server's core: the last one by default (the first tends to take the machine's interrupts).
    const long serverCore = qEnvironmentVariableIsSet("FANOUT_SERVER_CORE")
                                ? qEnvironmentVariableIntValue("FANOUT_SERVER_CORE")
                                : cores - 1;
    const bool pinned = cores > 1 && !QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty();
    if (pinned)
        serverProcess.start(QStringLiteral("taskset"),
                            QStringList{QStringLiteral("-c"), QString::number(serverCore), self} + serverArgs);
    else
        serverProcess.start(self, serverArgs);
    if (!serverProcess.waitForReadyRead(30000))
        return 1;
    const QByteArray portLine = serverProcess.readLine().trimmed();
    const uint16_t port = uint16_t(portLine.mid(5).toUInt());
    if (port == 0)
        return 1;
    // The load keeps off the server's core.
    if (pinned) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (long c = 0; c < cores; ++c) {
            if (c != serverCore)
                CPU_SET(int(c), &set);
        }
        sched_setaffinity(0, sizeof(set), &set);
    }

    Shared shared(clients);
    const uint32_t threads = uint32_t(std::clamp<long>(cores - 2, 1, 6));
    std::vector<Results> results(threads);
    std::vector<std::unique_ptr<QThread>> workers;
    for (uint32_t w = 0; w < threads; ++w) {
        workers.emplace_back(QThread::create(runWorker, w, threads, port, rate, std::ref(results[w]), std::ref(shared)));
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
    const ProcessSample joinedSample = sample(serverProcess.processId());
    std::fprintf(stderr, "server after the joins: %.1f s CPU, %ld kB RSS\n", joinedSample.cpuSeconds,
                 joinedSample.rssKb);
    // Every widget reaches every client before the clock starts.
    QThread::msleep(1000);

    const int64_t t0 = monotonicNs();
    shared.windowStart = t0 + warmUp;
    shared.windowEnd = shared.windowStart + window;
    shared.t0.store(t0);
    while (monotonicNs() < shared.windowStart)
        QThread::msleep(5);
    const ProcessSample before = sample(serverProcess.processId());
    while (monotonicNs() < shared.windowEnd)
        QThread::msleep(5);
    const ProcessSample after = sample(serverProcess.processId());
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
    shared.stop.store(true);
    for (const auto& worker : workers)
        worker->wait();
    serverProcess.kill();
    serverProcess.waitForFinished(5000);

    Results all;
    for (Results& part : results) {
        all.latencyNs.insert(all.latencyNs.end(), part.latencyNs.begin(), part.latencyNs.end());
        all.deliveredInWindow += part.deliveredInWindow;
        all.gaps += part.gaps;
        all.reorders += part.reorders;
    }
    const double windowSeconds = double(window) / 1e9;
    const size_t samples = all.latencyNs.size();
    const double p50 = percentile(all.latencyNs, 0.50), p95 = percentile(all.latencyNs, 0.95),
                 p99 = percentile(all.latencyNs, 0.99);
    const double max = samples ? double(*std::max_element(all.latencyNs.begin(), all.latencyNs.end())) / 1e6 : 0;
    const QString json =
        QStringLiteral("{\"clients\": %1, \"mode\": \"%2\", \"rate\": %3, \"samples\": %4, \"p50_ms\": %5, "
                       "\"p95_ms\": %6, \"p99_ms\": %7, \"max_ms\": %8, \"delivered_per_s\": %9, \"gaps\": %10, "
                       "\"reorders\": %11, \"drained\": %12, \"server_cpu_percent\": %13, \"server_rss_kb\": %14, "
                       "\"load_threads\": %15, \"server_pinned\": %16}")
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
            .arg(pinned ? QStringLiteral("true") : QStringLiteral("false"));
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
        return runServer(args[2].toInt());
    if (args.size() >= 4 && args[1] == QLatin1String("run"))
        return runLoad(args[2].toUInt(), args[3].toDouble(), args.size() > 4 ? args[4] : QString());
    std::fprintf(stderr, "FanOutLoad run <clients> <changes/s per client, 0: saturating> [json file]\n");
    return 2;
}
