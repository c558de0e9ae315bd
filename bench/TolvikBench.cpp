// Loopback throughput of the TCP transport against a raw QTcpSocket pair moving the same bytes.
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kBundleSize = 1024 * 1024;
constexpr int kBundlesPerRound = 64;

template<typename Condition>
void spin(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Counter : Tolvik::TransportReceiver {
    void receiveData(int, const QByteArray& bundle) override { bytes += bundle.size(); }
    qint64 bytes = 0;
};

void TransportTcp(benchmark::State& state)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    auto client = std::make_shared<Tolvik::TransportManagerTCP>("bench-client", false);
    client->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(listener.serverPort())));
    spin([&] { return listener.hasPendingConnections(); });
    auto server = std::make_shared<Tolvik::TransportManagerTCP>("bench-server", true);
    server->init(listener.nextPendingConnection());
    spin([&] { return client->state() == 3 && server->state() == 3; });
    Counter counter;
    server->setAllReceivers(&counter);
    const QByteArray bundle(kBundleSize, 'x');
    for (auto _ : state) {
        const qint64 target = counter.bytes + qint64(kBundleSize) * kBundlesPerRound;
        for (int i = 0; i < kBundlesPerRound; ++i)
            client->send(i % 4, bundle);
        spin([&] { return counter.bytes >= target; });
    }
    state.SetBytesProcessed(state.iterations() * qint64(kBundleSize) * kBundlesPerRound);
}

void RawQTcpSocket(benchmark::State& state)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    spin([&] { return listener.hasPendingConnections(); });
    std::unique_ptr<QTcpSocket> receiver(listener.nextPendingConnection());
    spin([&] { return sender.state() == QAbstractSocket::ConnectedState; });
    qint64 received = 0;
    QByteArray sink;
    QObject::connect(receiver.get(), &QTcpSocket::readyRead, [&] {
        sink = receiver->readAll();
        received += sink.size();
    });
    const QByteArray bundle(kBundleSize, 'x');
    for (auto _ : state) {
        const qint64 target = received + qint64(kBundleSize) * kBundlesPerRound;
        for (int i = 0; i < kBundlesPerRound; ++i)
            sender.write(bundle);
        spin([&] { return received >= target; });
    }
    state.SetBytesProcessed(state.iterations() * qint64(kBundleSize) * kBundlesPerRound);
}

} // namespace

BENCHMARK(TransportTcp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RawQTcpSocket)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
