// The server application from its configuration file: init and start until the sync port accepts a
// TCP connection, and stop, on an empty JSON store and on one with 1,000 stored documents; and the
// resident memory and threads that 20 start/stop cycles in one process leave behind.
#include "server-app/BreviaServer.h"
#include "support/server/JsonStoreServer.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "ferrow/Trace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr const char* kType = "001_node_test_tables";

// A configuration file for a JSON-store server below root that this build's core runs.
QString writeConfig(const QString& root)
{
    Korrin::Settings s = TestSupport::JsonStoreServer::settings(root);
    s.setReverseProxyAddress(s.tcpAddress());
    s.setReverseProxyPort(s.tcpPort());
    s.setSslAccessEnabled(false);
    s.setRestApiEnabled(false);
    s.setReverseProxyEnabled(false);
    const QString path = root + QStringLiteral("/server.ini");
    if (!s.save(path))
        throw std::runtime_error("ServerAppStartStopBench: cannot write the configuration");
    return path;
}

// Init and start, then a TCP connection to the sync port; the seconds that took.
double startUntilAccepting(BreviaServer::BreviaServer& server)
{
    QElapsedTimer timer;
    timer.start();
    if (!server.init() || !server.start())
        throw std::runtime_error("ServerAppStartStopBench: the server did not start");
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.server()->tcpServer().serverPort());
    if (!socket.waitForConnected(10000))
        throw std::runtime_error("ServerAppStartStopBench: the sync port did not accept");
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    socket.abort();
    return seconds;
}

double timedStop(BreviaServer::BreviaServer& server)
{
    QElapsedTimer timer;
    timer.start();
    server.stop();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Fills the store below root with documents, through a server that is stopped again.
void storeDocuments(const QString& config, int count)
{
    BreviaServer::BreviaServer server{QFileInfo(config)};
    if (!server.init() || !server.start())
        throw std::runtime_error("ServerAppStartStopBench: the filling server did not start");
    for (int i = 0; i < count; ++i)
        TestSupport::JsonStoreServer::storeDocument(*server.server(), kType, QStringLiteral("doc %1").arg(i),
                                                    [i](Korrin::ServerDocument&, Korrin::ServerNode& root) {
                                                        root.setAttributeValue<QString>("label", QString::number(i));
                                                    });
    server.stop();
}

void runStartStop(benchmark::State& state, int documents)
{
    QTemporaryDir root;
    const QString config = writeConfig(root.path());
    if (documents > 0)
        storeDocuments(config, documents);
    double stopSeconds = 0;
    for (auto _ : state) {
        BreviaServer::BreviaServer server{QFileInfo(config)};
        state.SetIterationTime(startUntilAccepting(server));
        stopSeconds += timedStop(server);
    }
    state.counters["stop_ms"] = benchmark::Counter(stopSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["documents"] = documents;
}

void BM_StartUntilAcceptingEmptyStore(benchmark::State& state)
{
    runStartStop(state, 0);
}
BENCHMARK(BM_StartUntilAcceptingEmptyStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StartUntilAcceptingThousandDocuments(benchmark::State& state)
{
    runStartStop(state, 1000);
}
BENCHMARK(BM_StartUntilAcceptingThousandDocuments)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A field of /proc/self/status in its unit (kB for VmRSS).
long procStatus(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return -1;
}

void BM_TwentyCyclesInOneProcess(benchmark::State& state)
{
    QTemporaryDir root;
    const QString config = writeConfig(root.path());
    for (auto _ : state) {
        // One cycle first, so that process-wide set-up (search path, pools, caches) is not counted.
        {
            BreviaServer::BreviaServer warmUp{QFileInfo(config)};
            startUntilAccepting(warmUp);
            warmUp.stop();
        }
        const long rssBefore = procStatus("VmRSS");
        const long threadsBefore = procStatus("Threads");
        for (int cycle = 0; cycle < 20; ++cycle) {
            BreviaServer::BreviaServer server{QFileInfo(config)};
            startUntilAccepting(server);
            server.stop();
        }
        QCoreApplication::processEvents();
        state.counters["rss_growth_kB"] = double(procStatus("VmRSS") - rssBefore);
        state.counters["threads_left"] = double(procStatus("Threads") - threadsBefore);
    }
}
BENCHMARK(BM_TwentyCyclesInOneProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    QCoreApplication app(argc, argv);
    // Start-up logs its steps at info level; the figures are what this program reports.
    Ferrow::Trace::initialize(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
