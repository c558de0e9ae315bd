// Loopback throughput of the TCP transport against a raw QTcpSocket pair moving the same bytes; the transport
// also with small bundles (200 bytes), as a canvas's changes are. And an in-process pair on one thread
// moving 40k bundles of 48 bytes, as a client's introduction of 10k notes reaches the server.
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "tolvik/TransportReceiver.h"

#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kBundleSize = 1024 * 1024;
// Raw rounds move exactly this many bundles, 64 MiB in all; the transport's rounds use it as a
// lower bound.
constexpr int kBundlesPerRound = 64;

using TestSupport::waitFor;

// Sums payload sizes whatever the first argument is. The total is not reset between rounds, so
// each round waits for the value it read at its start plus the bytes it is about to send.
struct Counter : Tolvik::TransportReceiver {
    void receiveData(int, const QByteArray& bundle) override { bytes += bundle.size(); }
    qint64 bytes = 0;
};

void TransportTcp(benchmark::State& state)
{
    QTcpServer listener;
    // Port 0 lets the system pick a free port, which serverPort() then gives to the client.
    listener.listen(QHostAddress::LocalHost, 0);
    auto client = std::make_shared<Tolvik::TransportManagerTCP>("bench-client", false);
    client->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(listener.serverPort())));
    if (!waitFor([&] { return listener.hasPendingConnections(); }))
        return state.SkipWithError("no connection");
    auto server = std::make_shared<Tolvik::TransportManagerTCP>("bench-server", true);
    server->init(listener.nextPendingConnection());
    // Both ends have to reach this state before the loop starts, so that setting up the connection
    // is not timed.
    if (!waitFor([&] { return client->state() == 3 && server->state() == 3; }))
        return state.SkipWithError("transports not connected");
    Counter counter;
    server->setAllReceivers(&counter);
    const int size = int(state.range(0));
    // Small bundles need more sends to fill a round: size 200 gives 4194304 / 200 = 20971 bundles,
    // about 4 MB, while 1 MiB would give only 4 and is raised to 64.
    const int count = std::max(kBundlesPerRound, 4 * 1024 * 1024 / size);
    const QByteArray bundle(size, 'x');
    for (auto _ : state) {
        const qint64 target = counter.bytes + qint64(size) * count;
        // The first argument cycles through 0 to 3. The counter adds up bytes only, so the order
        // in which the bundles arrive does not matter.
        for (int i = 0; i < count; ++i)
            client->send(i % 4, bundle);
        if (!waitFor([&] { return counter.bytes >= target; })) {
            state.SkipWithError("bundles did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * qint64(size) * count);
    state.SetItemsProcessed(state.iterations() * count);
}

void RawQTcpSocket(benchmark::State& state)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    if (!waitFor([&] { return listener.hasPendingConnections(); }))
        return state.SkipWithError("no connection");
    std::unique_ptr<QTcpSocket> receiver(listener.nextPendingConnection());
    if (!waitFor([&] { return sender.state() == QAbstractSocket::ConnectedState; }))
        return state.SkipWithError("socket not connected");
    qint64 received = 0;
    QByteArray sink;
    QObject::connect(receiver.get(), &QTcpSocket::readyRead, [&] {
        // TCP keeps no bundle boundaries, so each signal takes whatever has arrived and only the
        // sum is compared with the target.
        sink = receiver->readAll();
        received += sink.size();
    });
    const QByteArray bundle(kBundleSize, 'x');
    for (auto _ : state) {
        const qint64 target = received + qint64(kBundleSize) * kBundlesPerRound;
        // QTcpSocket buffers these writes, so a round's data may still be in the sender when the
        // loop ends; the wait below covers its delivery.
        for (int i = 0; i < kBundlesPerRound; ++i)
            sender.write(bundle);
        if (!waitFor([&] { return received >= target; })) {
            state.SkipWithError("bytes did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * qint64(kBundleSize) * kBundlesPerRound);
}

// Only the client gets a peer, as bundles flow one way. With 40000 bundles of 48 bytes a round
// ends after 1,920,000 bytes.
void TransportThreadToThreadSmallBundles(benchmark::State& state)
{
    auto client = Tolvik::TransportManagerThreadToThread::create("bench-client");
    auto server = Tolvik::TransportManagerThreadToThread::create("bench-server");
    client->setPeer(server);
    Counter counter;
    server->setAllReceivers(&counter);
    const int count = int(state.range(0));
    const QByteArray bundle(48, 'x');
    for (auto _ : state) {
        const qint64 target = counter.bytes + qint64(bundle.size()) * count;
        for (int i = 0; i < count; ++i)
            client->send(2, bundle);
        if (!waitFor([&] { return counter.bytes >= target; })) {
            state.SkipWithError("bundles did not arrive");
            break;
        }
    }
    // The counter is a local declared after the server, so it is destroyed first; this detaches it
    // beforehand, also after a failed round.
    server->setAllReceivers(nullptr);
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(TransportThreadToThreadSmallBundles)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(10);
// The first argument matches the bundle size of the raw socket run, so that their byte rates can
// be compared.
BENCHMARK(TransportTcp)->Arg(kBundleSize)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RawQTcpSocket)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
