// The program qv-brevia-server as an operator starts and stops it, on the JSON store:
//   - exec until the first completed handshake of a client, on an empty store and on 1,000 stored documents;
//   - exec until a client's first subscription to one of the 1,000 documents has arrived whole;
//   - SIGTERM until the process has ended, after a client changed each of 1,000 documents.
// The program runs pinned with taskset to one core (the last, or PROGRAM_CORE); each figure is the median
// and the maximum of the rounds, with the load average before and after.
//
//   [BREVIA_PROGRAM=other build's program] ProgramStartStopLoad [rounds, default 5]

#include "ProgramPath.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/TcpDocumentClient.h"

#include "core/QuadrelleRoot.h"
#include "documents/ServerDocument.h"
#include "server/KorrinServer.h"

#include "ferrow/TCPServerSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

struct Store
{
    QTemporaryDir root;
    quint16 port = 0;
    QString config;
    QByteArrayList documents;
};

// A JSON-store configuration with count stored documents, written by a server of the core library.
void prepare(Store& store, int count)
{
    store.port = Ferrow::TCPServerSocket::randomOpenTCPPort();
    Korrin::Settings s = TestSupport::JsonStoreServer::settings(store.root.path());
    s.setTcpPort(store.port);
    s.setReverseProxyAddress(s.tcpAddress());
    s.setReverseProxyPort(store.port);
    s.setSslAccessEnabled(false);
    s.setRestApiEnabled(false);
    s.setReverseProxyEnabled(false);
    s.setValue(QStringLiteral("system/log-path"), store.root.filePath(QStringLiteral("logs")));
    store.config = store.root.filePath(QStringLiteral("qv-brevia-server.ini"));
    s.save(store.config);
    if (count == 0)
        return;
    auto server = TestSupport::JsonStoreServer::create(s);
    server->start();
    for (int i = 0; i < count; ++i)
        store.documents.append(TestSupport::JsonStoreServer::storeDocument(*server, TestSupport::kNodeTestDocumentType,
                                                                              QStringLiteral("d%1").arg(i))
                                      ->id());
    server->stop();
}

void start(QProcess& process, const Store& store)
{
    const int cores = QThread::idealThreadCount();
    const int core = qEnvironmentVariableIsSet("PROGRAM_CORE") ? qEnvironmentVariableIntValue("PROGRAM_CORE") : cores - 1;
    const QStringList arguments{QStringLiteral("--no-crash-reporter"), QStringLiteral("--server-config"), store.config};
    if (cores > 1 && !QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty())
        process.start(QStringLiteral("taskset"),
                      QStringList{QStringLiteral("-c"), QString::number(core), Bench::programPath()} + arguments);
    else
        process.start(Bench::programPath(), arguments);
}

// Waits until the port accepts a connection, then until a client's handshake has completed.
bool waitForHandshake(const Store& store)
{
    QElapsedTimer limit;
    limit.start();
    for (;;) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), store.port);
        if (probe.waitForConnected(100))
            break;
        if (limit.elapsed() > 60000)
            return false;
        QThread::usleep(500);
    }
    TestSupport::TcpDocumentClient client(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(store.port)));
    return client.waitConnected();
}

// The server opens its index after its port, so a subscription made in between is refused with this
// text; the client asks again until the index is there.
std::vector<std::shared_ptr<Korrin::DocumentConnection>> subscribeWhenIndexed(TestSupport::TcpDocumentClient& client,
                                                                              const QByteArrayList& ids)
{
    QElapsedTimer limit;
    limit.start();
    for (;;) {
        auto replicas = client.subscribeAll(ids);
        if (!replicas.empty() || client.failure().find("Server has null server index") == std::string::npos
            || limit.elapsed() > 60000)
            return replicas;
        QThread::msleep(1);
    }
}

bool stop(QProcess& process)
{
    if (process.processId() <= 0)
        return false;
    ::kill(pid_t(process.processId()), SIGTERM);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A target of 0: the figure has none of its own.
void report(const char* what, std::vector<double> ms, double target)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %8.1f ms  max %8.1f ms  ", what, ms[ms.size() / 2], ms.back());
    if (target > 0)
        std::printf("target %6.0f ms  (%zu rounds)\n", target, ms.size());
    else
        std::printf("                  (%zu rounds)\n", ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::printf("load average before: %s\n", loadAverage().constData());

    Store empty;
    prepare(empty, 0);
    Store full;
    prepare(full, 1000);

    std::vector<double> emptyStart, fullStart, firstSubscription, fullStop;
    for (int round = 0; round < rounds; ++round) {
        for (Store* store : {&empty, &full}) {
            QProcess process;
            QElapsedTimer timer;
            timer.start();
            start(process, *store);
            if (!waitForHandshake(*store)) {
                std::fprintf(stderr, "no handshake\n");
                return 1;
            }
            (store == &empty ? emptyStart : fullStart).push_back(timer.nsecsElapsed() / 1e6);
            if (store == &empty) {
                stop(process);
                continue;
            }
            // One document first, timed from the exec; then every document gets a change from one client,
            // whose answers arrive before the stop.
            {
                TestSupport::TcpDocumentClient client(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(store->port)));
                auto replicas = subscribeWhenIndexed(client, {store->documents.front()});
                if (replicas.empty()) {
                    std::fprintf(stderr, "the first subscription failed: %s\n", client.failure().c_str());
                    return 1;
                }
                firstSubscription.push_back(timer.nsecsElapsed() / 1e6);
                const auto others = client.subscribeAll(store->documents.mid(1));
                replicas.insert(replicas.end(), others.begin(), others.end());
                if (others.empty()) {
                    std::fprintf(stderr, "subscribing the documents failed: %s\n", client.failure().c_str());
                    return 1;
                }
                for (const auto& replica : replicas)
                    TestSupport::TcpDocumentClient::addNode(*replica, "r" + QByteArray::number(round));
                if (!client.flush()) {
                    std::fprintf(stderr, "the changes were not answered\n");
                    return 1;
                }
            }
            timer.restart();
            if (!stop(process)) {
                std::fprintf(stderr, "the stop failed\n");
                return 1;
            }
            fullStop.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    report("exec to first handshake, empty store", emptyStart, 500);
    report("exec to first handshake, 1,000 documents", fullStart, 2000);
    report("exec to first subscription, 1,000 documents", firstSubscription, 0);
    report("SIGTERM to exit, 1,000 changed documents", fullStop, 1000);
    std::printf("load average after: %s\n", loadAverage().constData());
    return 0;
}
