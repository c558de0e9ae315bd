// Upload throughput of one asset from a client's store to a server's store through the asset data channel
// over TCP on 127.0.0.1, against dd writing as many bytes to the same disk in the same run.
// Run as: AssetUploadBench [megabytes (1024)] [directory on the disk to measure (.)]
#include "assets/AssetReader.h"
#include "assets/AssetStorage.h"
#include "assets/AssetSyncHandler.h"
#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "protocol/MessageStatistics.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/SqliteConnection.h"
#include "tolvik/TransportManagerTCP.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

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
    return 0;
}
