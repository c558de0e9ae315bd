// Upload throughput of one asset from a client's store to a server's store through the asset data channel
// over TCP on 127.0.0.1, against dd writing as many bytes to the same disk in the same run.
// Then the same asset into a second store with the link cut half way and the upload resumed from the
// receiving store's byte count: the bytes that reached the receiver twice are reported.
// Run as: AssetUploadBench [megabytes (1024)] [directory on the disk to measure (.)]
#include "assets/AssetReader.h"
#include "assets/AssetStorage.h"
#include "assets/AssetSyncHandler.h"
#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "protocol/MessageStatistics.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/SqliteConnection.h"
#include "assets/MessageAssetDataChunk.h"
#include "brisko/BundleCore.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageType.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

struct Store {
    Store(const QString& root)
    {
        sql = std::make_shared<Korrin::SqliteConnection>(root + QStringLiteral("/accounts.db"));
        if (!sql->init(Korrin::SqlSettings(), {Korrin::assetMigrationsSqlite(QString(), QString())}))
            std::abort();
        store = Korrin::AssetStorage::create(root + QStringLiteral("/assets"), sql);
        store->waitInit();
    }
    std::shared_ptr<Korrin::SqliteConnection> sql;
    std::shared_ptr<Korrin::AssetStorage> store;
};

void spin(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

double ddSeconds(const QString& path, int megabytes)
{
    QElapsedTimer timer;
    timer.start();
    const int rc = QProcess::execute(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path,
                                                            QStringLiteral("bs=1M"),
                                                            QStringLiteral("count=%1").arg(megabytes),
                                                            QStringLiteral("status=none")});
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(path);
    return rc == 0 ? seconds : -1.0;
}


// Counts the chunk bytes that reach a receiving channel, then hands each bundle on to it.
struct ChunkCounter : Tolvik::TransportReceiver {
    void receiveData(int stream, const QByteArray& bundle) override
    {
        Brisko::BundleCore core(bundle);
        Korrin::MessageReader reader(core, nullptr, 0);
        if (!reader.atEnd() && reader.readMessageType() == Korrin::MESSAGE_ASSET_DATA_CHUNK) {
            Korrin::MessageAssetDataChunk chunk;
            chunk.read(reader);
            bytes += static_cast<uint64_t>(chunk.data.size());
            largest = std::max<uint64_t>(largest, static_cast<uint64_t>(chunk.data.size()));
        }
        target->receiveData(stream, bundle);
    }
    Tolvik::TransportReceiver* target = nullptr;
    uint64_t bytes = 0;
    uint64_t largest = 0;
};

// Two connected TCP transports on 127.0.0.1 with a reader and an asset data channel at each end.
struct Link {
    Link(Korrin::AssetStorage& from, Korrin::AssetStorage& to, Korrin::MainThreadExecutor& executor)
    {
        listener.listen(QHostAddress::LocalHost, 0);
        client = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("client"), false);
        client->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(listener.serverPort())));
        spin([&] { return listener.hasPendingConnections(); });
        server = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("server"), true);
        server->init(listener.nextPendingConnection());
        spin([&] { return client->state() == 3 && server->state() == 3; });
        clientReader = Korrin::AssetReader::create(client);
        serverReader = Korrin::AssetReader::create(server);
        clientHandler = Korrin::AssetSyncHandler::create(clientReader, client, from.shared_from_this(), &executor,
                                                         clientStats, 0, 0);
        serverHandler = Korrin::AssetSyncHandler::create(serverReader, server, to.shared_from_this(), &executor,
                                                         serverStats, 0, 1);
        counter.target = serverHandler.get();
        server->setReceiver(Korrin::STREAM_ASSET_DATA, &counter);
    }
    // The link goes: nothing more is received, both channels and readers end.
    void cut()
    {
        server->setReceiver(Korrin::STREAM_ASSET_DATA, nullptr);
        client->close();
        serverHandler.reset();
        clientHandler.reset();
        clientReader->stop();
        serverReader->stop();
    }

    QTcpServer listener;
    std::shared_ptr<Tolvik::TransportManagerTCP> client, server;
    Korrin::MessageStatistics clientStats, serverStats;
    std::shared_ptr<Korrin::AssetReader> clientReader, serverReader;
    std::shared_ptr<Korrin::AssetSyncHandler> clientHandler, serverHandler;
    ChunkCounter counter;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? atoi(argv[1]) : 1024;
    QTemporaryDir dir(QDir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath())
                          .filePath(QStringLiteral("upload-bench-XXXXXX")));
    if (!dir.isValid())
        return 1;
    QDir().mkpath(dir.filePath(QStringLiteral("client")));
    QDir().mkpath(dir.filePath(QStringLiteral("server")));
    Store client(dir.filePath(QStringLiteral("client"))), server(dir.filePath(QStringLiteral("server")));

    // The asset: pseudo-random bytes, imported into the client's store (not timed).
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        std::mt19937_64 random(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            auto* words = reinterpret_cast<uint64_t*>(block.data());
            for (size_t w = 0; w < block.size() / sizeof(uint64_t); ++w)
                words[w] = random();
            file.write(block);
        }
    }
    const auto item = client.store->importFile(source, QStringLiteral("source.bin"), Korrin::AssetStorage::Move).get();
    const auto target = server.store->createOrFindItem(QByteArray(), item->publicHash, item->size, item->originalFilename);

    const double ddBefore = ddSeconds(dir.filePath(QStringLiteral("dd.bin")), megabytes);

    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    auto clientTransport = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("client"), false);
    clientTransport->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(listener.serverPort())));
    spin([&] { return listener.hasPendingConnections(); });
    auto serverTransport = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("server"), true);
    serverTransport->init(listener.nextPendingConnection());
    spin([&] { return clientTransport->state() == 3 && serverTransport->state() == 3; });

    auto executor = std::make_shared<Korrin::MainThreadExecutor>();
    Korrin::MainThreadExecutorDriver driver(executor);
    Korrin::MessageStatistics clientStats, serverStats;
    auto clientReader = Korrin::AssetReader::create(clientTransport);
    auto serverReader = Korrin::AssetReader::create(serverTransport);
    auto clientHandler = Korrin::AssetSyncHandler::create(clientReader, clientTransport, client.store, executor.get(),
                                                          clientStats, 0, 0);
    auto serverHandler = Korrin::AssetSyncHandler::create(serverReader, serverTransport, server.store, executor.get(),
                                                          serverStats, 0, 1);

    QElapsedTimer timer;
    timer.start();
    auto sent = clientReader->addReadJob(item, 0, -1.0f);
    spin([&] { return target->verified.load() || (sent.isReady() && sent.hasException()); });
    const double upload = timer.nsecsElapsed() / 1e9;
    if (!target->verified.load()) {
        std::printf("upload failed\n");
        return 1;
    }

    const double ddAfter = ddSeconds(dir.filePath(QStringLiteral("dd.bin")), megabytes);
    const double dd = std::min(ddBefore, ddAfter);
    std::printf("%d MB: upload %.2f s (%.0f MB/s); dd %.2f s / %.2f s (%.0f MB/s, best); upload at %.0f %% of dd\n",
                megabytes, upload, megabytes / upload, ddBefore, ddAfter, megabytes / dd, 100.0 * dd / upload);

    clientHandler.reset();
    serverHandler.reset();
    clientReader->stop();
    serverReader->stop();

    // Cut half way, then resumed from the receiving store's byte count.
    QDir().mkpath(dir.filePath(QStringLiteral("server2")));
    Store second(dir.filePath(QStringLiteral("server2")));
    const auto resumed = second.store->createOrFindItem(QByteArray(), item->publicHash, item->size, item->originalFilename);
    uint64_t before = 0, cutAt = 0, after = 0, largest = 0;
    {
        Link link(*client.store, *second.store, *executor);
        auto job = link.clientReader->addReadJob(item, 0, -1.0f);
        spin([&] { return link.counter.bytes >= item->size / 2; });
        link.cut();
        spin([&] { return resumed->writer.expired(); });
        before = link.counter.bytes;
        largest = link.counter.largest;
        cutAt = resumed->receivedSize.load();
    }
    {
        Link link(*client.store, *second.store, *executor);
        auto job = link.clientReader->addReadJob(item, cutAt, -1.0f);
        spin([&] { return resumed->verified.load() || (job.isReady() && job.hasException()); });
        after = link.counter.bytes;
        largest = std::max(largest, link.counter.largest);
        link.cut();
    }
    if (!resumed->verified.load()) {
        std::printf("resumed upload failed\n");
        return 1;
    }
    std::printf("cut at %llu of %llu bytes received, %llu kept; re-sent %llu bytes (largest chunk %llu)\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(item->size),
                static_cast<unsigned long long>(cutAt),
                static_cast<unsigned long long>(before + after - item->size), static_cast<unsigned long long>(largest));
    return 0;
}
