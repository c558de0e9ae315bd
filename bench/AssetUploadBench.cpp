// Upload throughput of one asset from a client's store to a server's store through the asset data channel
// over TCP on 127.0.0.1, against dd writing as many bytes to the same disk in the same run.
// Then the same asset into a second store with the link cut half way and the upload resumed from the
// receiving store's byte count: the bytes that reached the receiver twice are reported.
// Last, the real client and a real server on the JSON store through a TCP relay: the upload that an
// import asks for, once whole and once with the relay cut half way and the upload resumed from the
// server store's byte count; the relay's byte counts of the two runs give the bytes sent twice.
// Run as: AssetUploadBench [megabytes (1024)] [directory on the disk to measure (.)] [apart]
#include "assets/AssetReader.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"
#include "client/ExportFile.h"
#include "core/DocumentState.h"
#include "core/QuadrelleRoot.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "support/TcpRelay.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"
#include "assets/AssetStorage.h"
#include "assets/AssetSyncHandler.h"
#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "protocol/MessageStatistics.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"
#include "assets/MessageAssetDataChunk.h"
#include "brisko/BundleCore.h"
#include "protocol/MessageReader.h"
#include "tolvik/TransportManager.h"
#include "protocol/MessageType.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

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

// dd writing as many bytes to the same disk: into the page cache, or synced to the disk before it ends.
double ddSeconds(const QString& path, int megabytes, bool synced = false)
{
    QStringList args{QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path, QStringLiteral("bs=1M"),
                     QStringLiteral("count=%1").arg(megabytes), QStringLiteral("status=none")};
    if (synced)
        args << QStringLiteral("conv=fdatasync");
    ::sync(); // each run starts with no write-back of earlier runs pending
    QElapsedTimer timer;
    timer.start();
    const int rc = QProcess::execute(QStringLiteral("dd"), args);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(path);
    return rc == 0 ? seconds : -1.0;
}

// The time to get a written file's bytes from the page cache to the disk.
double syncSeconds(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0 || ::fdatasync(fd) != 0)
        std::abort();
    ::close(fd);
    return timer.nsecsElapsed() / 1e9;
}

// The CPU time this process's threads have run so far, in seconds, summed per thread name.
std::map<QByteArray, double> threadCpu()
{
    std::map<QByteArray, double> seconds;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm"))), stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = tid.toLongLong() == ::getpid() ? QByteArray("main") : comm.readAll().trimmed();
        seconds[name] += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return seconds;
}

// What each thread name ran between two samples, as "name 0.52 s, ...".
QByteArray cpuBetween(const std::map<QByteArray, double>& before, const std::map<QByteArray, double>& after)
{
    QByteArray text;
    for (const auto& [name, total] : after) {
        const auto was = before.find(name);
        const double spent = total - (was == before.end() ? 0.0 : was->second);
        if (spent >= 0.01)
            text += (text.isEmpty() ? "" : ", ") + name + ' ' + QByteArray::number(spent, 'f', 2) + " s";
    }
    return text;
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

constexpr const char* kType = "001_node_test_tables";

// A real server on the JSON store under root with one stored document.
struct ServerSide {
    explicit ServerSide(const QString& root)
    {
        using namespace Korrin;
        const QString json = root + QStringLiteral("/json");
        QDir().mkpath(json);
        Settings s;
        s.setRoot(root);
        s.setTcpAddress(QStringLiteral("127.0.0.1"));
        s.setTcpPort(0);
        s.setAssetDir(root + QStringLiteral("/assets"));
        s.setMipmapCacheDir(root + QStringLiteral("/mipmaps"));
        s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
        s.setSqlEnabled(false);
        s.setJsonStorageEnabled(true);
        s.setJsonStorageRootDir(json);
        server = KorrinServer::create(s, {coreServerMigrationsSqlite(), assetMigrationsSqlite(json, s.assetDir())},
                                      nullptr, nullptr);
        server->setComponents(ServerComponents::defaults());
        if (!server->start())
            std::abort();
        stored = ServerDocument::create(server->typeRegistry(), server->documentHost());
        stored->setId(generateUuid());
        stored->setName(QStringLiteral("bench"));
        stored->setDocumentType(kType);
        stored->setDocumentState(ActiveAutosave);
        auto top = std::make_shared<ServerNode>(stored.get());
        top->type = "test_node";
        top->guid = generateUuid();
        top->name = top->guid;
        stored->setRootNode(top);
        stored->setStored(true);
        server->documents()->addDocument(stored, true);
    }
    ~ServerSide() { server->stop(); }
    quint16 port() const { return server->tcpServer().serverPort(); }

    std::shared_ptr<Korrin::KorrinServer> server;
    std::shared_ptr<Korrin::ServerDocument> stored;
};

// One real client of the client's store, connected to url.
struct ClientSide {
    ClientSide(const QUrl& url, const std::shared_ptr<Korrin::AssetStorage>& clientStore)
    {
        using namespace Korrin;
        manager = std::make_shared<ConnectionManager>(clientStore, QMap<QByteArray, unsigned int>{});
        manager->setElementFactory(kType, std::make_shared<ElementFactory>());
        connection = manager->openConnection(url, true, QString(), nullptr);
        if (!pump([this] { return connection->state() == Connected; }))
            std::abort();
    }
    ~ClientSide()
    {
        connection->close();
        connection.reset();
        manager.reset();
    }
    bool pump(const std::function<bool()>& done, int timeoutMs = 600000)
    {
        QElapsedTimer timer;
        timer.start();
        // The loop waits for events as a client's own does, and runs the client's updates at least every
        // millisecond.
        QTimer tick;
        tick.start(1);
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            Varnet::mainThread()->run(0.005, 0.005);
            manager->update();
        }
        return true;
    }
    // An export file of the stored document that lists the asset; its import lets this client upload it.
    QString exportFile(const QString& path, const QByteArray& documentId, const Korrin::AssetStorage::ItemPtr& item,
                       const std::shared_ptr<Korrin::AssetStorage>& clientStore)
    {
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(kType);
        info->setDocumentId(documentId);
        auto future = connection->requestDocumentAsJSON(info);
        if (!pump([&] { return future.isReady(); }) || !future.hasValue())
            std::abort();
        Korrin::DocumentJSON json = future.value();
        json.assets = {Korrin::AssetInfo{item->privateHash, item->size, item->originalFilename}};
        Korrin::ExportFile file;
        if (!file.write(path, json, clientStore, true))
            std::abort();
        return path;
    }

    std::shared_ptr<Korrin::ConnectionManager> manager;
    std::shared_ptr<Korrin::ClientToServerConnection> connection;
};

// The server and the client in this process, on its one main thread, connected directly or through a relay
// that can cut the link.
struct ServerRun {
    ServerRun(const QString& root, const std::shared_ptr<Korrin::AssetStorage>& clientStore, bool relayed)
        : serverSide(root), relay(serverSide.port()),
          client(relayed ? relay.url() : QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(serverSide.port())), clientStore)
    {
    }
    bool pump(const std::function<bool()>& done, int timeoutMs = 600000) { return client.pump(done, timeoutMs); }
    QString exportFile(const QString& path, const Korrin::AssetStorage::ItemPtr& item,
                       const std::shared_ptr<Korrin::AssetStorage>& clientStore)
    {
        return client.exportFile(path, serverSide.stored->id(), item, clientStore);
    }

    ServerSide serverSide;
    TestSupport::TcpRelay relay;
    ClientSide client;
    std::shared_ptr<Korrin::KorrinServer>& server = serverSide.server;
    std::shared_ptr<Korrin::ClientToServerConnection>& connection = client.connection;
};

struct ServerResult {
    double seconds = -1.0;  // from the start of the upload to the verified item on the server
    quint64 relayBytes = 0; // every byte the relay passed towards the server
    uint64_t cutAt = 0;     // the server store's byte count at the resumption; 0 without a cut
    uint64_t stalledAt = 0; // the server's count when the first upload had neither ended nor moved for 60 s
    uint64_t stalledQueue = 0; // the asset bytes then still queued in the client's transport
};

// The import's upload from the client's store, cut at half when asked, resumed at the server's count.
ServerResult uploadThroughServer(const QString& root, const std::shared_ptr<Korrin::AssetStorage>& clientStore,
                                 const Korrin::AssetStorage::ItemPtr& item, const QString& exportPath, bool cut,
                                 bool relayed = true)
{
    ServerResult result;
    ServerRun run(root, clientStore, relayed);
    const QString path = run.exportFile(exportPath, item, clientStore);
    ::sync();
    auto imported = run.connection->importDocument(path, QByteArray(), QString());
    QElapsedTimer timer;
    if (!run.pump([&] { return run.connection->isUploading(item->publicHash); }))
        return result;
    timer.start();
    Korrin::AssetStorage::ItemPtr held;
    run.pump([&] {
        held = run.server->assetStorage()->item(item->publicHash);
        return held && (held->verified.load() || (cut && held->receivedSize.load() >= item->size / 2));
    });
    if (cut && !held->verified.load()) {
        // What is on its way is lost with the link.
        run.relay.hold();
        run.pump([&] { return run.relay.waitingBytesToTarget() >= (1u << 20) || held->verified.load(); });
        run.relay.cut();
        run.relay.release();
        run.pump([&] { return run.connection->state() != Korrin::Connected; });
        run.pump([&] { return run.connection->state() == Korrin::Connected; });
        // The first upload ends at the gap; the refusals of what it still had queued are in once a later
        // request is answered. The asset node's resumption then starts at the server's count.
        const auto& transport = run.connection->core()->transport();
        const bool settled = run.pump(
            [&] {
                return !run.connection->isUploading(item->publicHash)
                       && transport->bytesInWriteStream(Korrin::STREAM_ASSET_DATA) == 0;
            },
            60000);
        if (!settled) {
            result.stalledAt = held->receivedSize.load();
            result.stalledQueue = static_cast<uint64_t>(transport->bytesInWriteStream(Korrin::STREAM_ASSET_DATA));
            run.connection->core()->assetReader()->cancelReadJob(item->publicHash, QStringLiteral("Stalled"));
            run.pump([&] { return !run.connection->isUploading(item->publicHash); });
        }
        auto listed = run.connection->requestListOfAllDocumentsFromServer();
        run.pump([&] { return listed.isReady() && held->writer.expired(); });
        result.cutAt = held->receivedSize.load();
        if (!held->verified.load())
            run.connection->core()->assetReader()->addReadJob(item, result.cutAt, -1.0f);
    }
    if (!run.pump([&] { return held->verified.load(); }))
        return result;
    result.seconds = timer.nsecsElapsed() / 1e9;
    run.pump([&] { return imported.isReady(); });
    result.relayBytes = run.relay.bytesToTarget();
    return result;
}

// The server alone, in this program's child process ("server <root> <public hash in hex>"): it tells its port
// and document id on a line, then "verified" once the asset is, and ends when its standard input closes.
int serveAlone(const QString& root, const QByteArray& publicHash)
{
    ServerSide side(root);
    std::printf("port %u doc %s\n", static_cast<unsigned>(side.port()), side.stored->id().constData());
    // The Qt event loop waits for work as the server's own program does; a timer looks for the verified item.
    std::map<QByteArray, double> cpuAtStart;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const auto held = side.server->assetStorage()->item(publicHash);
        if (held && cpuAtStart.empty())
            cpuAtStart = threadCpu();
        if (held && held->verified.load()) {
            std::fprintf(stderr, "server CPU during the upload: %s\n", cpuBetween(cpuAtStart, threadCpu()).constData());
            // Synced here: the server's JSON store syncs its whole file system when it stops.
            const QString file = side.server->settings().assetDir() + QLatin1Char('/')
                                 + Korrin::AssetStorage::relativeFilePath(publicHash, held->originalFilename);
            std::printf("verified %.6f\n", syncSeconds(file));
            look.stop();
        }
    });
    look.start(2);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(0, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

struct ProcessResult {
    double seconds = -1.0; // from the start of the upload to the server's verified item
    double syncSeconds = 0; // then the server's sync of its file to the disk
};

// The import's upload from a real client in this process to the real server in a child process, each end
// on its own process's main thread as in use.
ProcessResult uploadToServerProcess(const QString& root, const std::shared_ptr<Korrin::AssetStorage>& clientStore,
                             const Korrin::AssetStorage::ItemPtr& item, const QString& exportPath)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("server"), root, QString::fromLatin1(item->publicHash.toHex())});
    ProcessResult result;
    if (!child.waitForReadyRead(60000))
        return result;
    const QList<QByteArray> told = child.readLine().trimmed().split(' ');
    if (told.size() != 4 || told[0] != "port")
        return result;
    {
        ClientSide client(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(QString::fromLatin1(told[1]))), clientStore);
        const QString path = client.exportFile(exportPath, told[3], item, clientStore);
        ::sync();
        auto imported = client.connection->importDocument(path, QByteArray(), QString());
        if (client.pump([&] { return client.connection->isUploading(item->publicHash); })) {
            QElapsedTimer timer;
            timer.start();
            const auto cpuAtStart = threadCpu();
            timespec from{}, to{};
            ::clock_gettime(CLOCK_MONOTONIC, &from);
            if (client.pump([&] { return child.canReadLine(); })) {
                ::clock_gettime(CLOCK_MONOTONIC, &to);
                // The window on the monotonic clock, for a profile's time filter (perf record -k CLOCK_MONOTONIC).
                std::fprintf(stderr, "client CPU during the upload: %s; window %ld.%09ld,%ld.%09ld\n",
                             cpuBetween(cpuAtStart, threadCpu()).constData(), long(from.tv_sec), long(from.tv_nsec),
                             long(to.tv_sec), long(to.tv_nsec));
                const double total = timer.nsecsElapsed() / 1e9;
                const QList<QByteArray> verified = child.readLine().trimmed().split(' ');
                if (verified.size() == 2 && verified[0] == "verified") {
                    result.syncSeconds = verified[1].toDouble();
                    result.seconds = total - result.syncSeconds;
                }
            }
            client.pump([&] { return imported.isReady(); });
        }
    }
    child.closeWriteChannel();
    if (!child.waitForFinished(60000))
        child.kill();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The real server reads its document types and migrations from the checkout's data folder.
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    Varnet::MainThreadDriver mainThread;
    if (argc == 4 && std::strcmp(argv[1], "server") == 0)
        return serveAlone(QString::fromLocal8Bit(argv[2]), QByteArray::fromHex(argv[3]));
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

    // "apart" as the third argument: only the upload to the server in a process of its own (for a profile).
    if (argc > 3 && std::strcmp(argv[3], "apart") == 0) {
        const ProcessResult only = uploadToServerProcess(dir.filePath(QStringLiteral("apart")), client.store, item,
                                                         dir.filePath(QStringLiteral("export.qvbrevia")));
        std::printf("through the real server in a process of its own: %.2f s (%.0f MB/s), then its sync %.2f s\n",
                    only.seconds, megabytes / only.seconds, only.syncSeconds);
        return only.seconds > 0 ? 0 : 1;
    }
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

    ::sync();
    QElapsedTimer timer;
    timer.start();
    auto sent = clientReader->addReadJob(item, 0, -1.0f);
    spin([&] { return target->verified.load() || (sent.isReady() && sent.hasException()); });
    const double upload = timer.nsecsElapsed() / 1e9;
    if (!target->verified.load()) {
        std::printf("upload failed\n");
        return 1;
    }
    const QString relative = Korrin::AssetStorage::relativeFilePath(item->publicHash, item->originalFilename);
    const double uploadSync = syncSeconds(dir.filePath(QStringLiteral("server/assets/")) + relative);

    const double ddAfter = ddSeconds(dir.filePath(QStringLiteral("dd.bin")), megabytes);
    const double dd = std::min(ddBefore, ddAfter);
    std::printf("%d MB: upload %.2f s (%.0f MB/s); dd %.2f s / %.2f s (%.0f MB/s, best); upload at %.0f %% of dd\n",
                megabytes, upload, megabytes / upload, ddBefore, ddAfter, megabytes / dd, 100.0 * dd / upload);
    const double ddSynced = ddSeconds(dir.filePath(QStringLiteral("dd.bin")), megabytes, true);
    std::printf("to the disk: upload %.2f s and its sync %.2f s (%.0f MB/s); dd with conv=fdatasync %.2f s (%.0f MB/s); "
                "upload at %.0f %% of dd\n",
                upload, uploadSync, megabytes / (upload + uploadSync), ddSynced, megabytes / ddSynced,
                100.0 * ddSynced / (upload + uploadSync));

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

    // The real client and a real server: connected directly (the throughput), then through the relay, whole
    // and cut (the bytes sent twice).
    const QString exportPath = dir.filePath(QStringLiteral("export.qvbrevia"));
    const ServerResult direct =
        uploadThroughServer(dir.filePath(QStringLiteral("real0")), client.store, item, exportPath, false, false);
    QFile::remove(exportPath);
    QDir(dir.filePath(QStringLiteral("real0"))).removeRecursively();
    const QString apart = dir.filePath(QStringLiteral("apart"));
    const ProcessResult apartResult = uploadToServerProcess(apart, client.store, item, exportPath);
    const double separate = apartResult.seconds, separateSync = apartResult.syncSeconds;
    QFile::remove(exportPath);
    QDir(apart).removeRecursively();
    const double ddSyncedLast = ddSeconds(dir.filePath(QStringLiteral("dd.bin")), megabytes, true);
    const ServerResult whole = uploadThroughServer(dir.filePath(QStringLiteral("real1")), client.store, item, exportPath, false);
    QFile::remove(exportPath);
    const ServerResult resumedRun = uploadThroughServer(dir.filePath(QStringLiteral("real2")), client.store, item, exportPath, true);
    QFile::remove(exportPath);
    if (direct.seconds < 0 || separate < 0 || whole.seconds < 0 || resumedRun.seconds < 0) {
        std::printf("upload through the server failed\n");
        return 1;
    }
    const double ddLast = ddSeconds(dir.filePath(QStringLiteral("dd.bin")), megabytes);
    const double ddBest = std::min(dd, ddLast > 0 ? ddLast : dd);
    std::printf("through the real server in this process, connected directly: %.2f s (%.0f MB/s, %.0f %% of dd)\n", direct.seconds,
                megabytes / direct.seconds, 100.0 * ddBest / direct.seconds);
    std::printf("through the real server in a process of its own: %.2f s (%.0f MB/s, %.0f %% of dd); to the disk with "
                "its sync %.2f s: %.2f s (%.0f MB/s), dd with conv=fdatasync %.2f s: upload at %.0f %% of dd\n",
                separate, megabytes / separate, 100.0 * ddBest / separate, separateSync, separate + separateSync,
                megabytes / (separate + separateSync), std::min(ddSynced, ddSyncedLast),
                100.0 * std::min(ddSynced, ddSyncedLast) / (separate + separateSync));
    std::printf("through the real server and the relay: whole %.2f s (%.0f MB/s, %.0f %% of dd); cut at %llu and resumed %.2f s "
                "(including the reconnect delay); relay bytes %llu whole, %llu cut: %lld bytes sent twice\n",
                whole.seconds, megabytes / whole.seconds, 100.0 * ddBest / whole.seconds,
                static_cast<unsigned long long>(resumedRun.cutAt), resumedRun.seconds,
                static_cast<unsigned long long>(whole.relayBytes), static_cast<unsigned long long>(resumedRun.relayBytes),
                static_cast<long long>(resumedRun.relayBytes) - static_cast<long long>(whole.relayBytes));
    if (resumedRun.stalledAt)
        std::printf("the first upload stalled after the resumption at %llu bytes with %llu bytes queued; cancelled\n",
                    static_cast<unsigned long long>(resumedRun.stalledAt),
                    static_cast<unsigned long long>(resumedRun.stalledQueue));
    return 0;
}
