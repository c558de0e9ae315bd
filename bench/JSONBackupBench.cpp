// The backup of a JSON store of 10,000 canvases and 1 GiB of assets (1,024 files of 1 MiB, each used
// by about ten canvases), against `cp -al` of the same store and asset directories, measured in the
// same run on the same warm files. Target: the backup within twice the time of `cp -al`. The backup's
// steps are measured one by one as well, to show where its time goes.
#include "DocumentStorageJSONWorker_p.h"

#include "documents/json/JSONStorageDocument.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "core/QuadrelleRoot.h"
#include "documents/ServerDocumentTypes.h"
#include "ferrow/Trace.h"
#include "ostrel/AttributeT.h"
#include "config/Settings.h"
#include "storage/ServerBackup.h"
#include "storage/ServerBackupJSON.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Korrin;

constexpr int kDocuments = 10'000;
constexpr int kAssets = 1024;
constexpr int kAssetBytes = 1 << 20;

QByteArray documentId(int i)
{
    return QByteArray("00000000-0000-4000-8000-") + QByteArray::number(i).rightJustified(12, '0');
}

QByteArray assetHash(int i)
{
    QByteArray hash(32, '\x5a');
    hash.replace(0, 4, QByteArray::number(i).rightJustified(4, '0'));
    return hash;
}

QByteArray assetValue(const QByteArray& hash)
{
    Brisko::TypeRegistry registry;
    Ostrel::AttributeT<QString> attribute(nullptr, "v", QString::fromLatin1(hash.toHex()));
    const auto serializer = registry.createSerializer(&attribute);
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    return bundle.bytes();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("Cannot write %s", qPrintable(path));
}

// The store and the assets, made once for the whole run.
struct DataSet {
    QTemporaryDir dir;
    Settings settings;

    QString path(const QString& name) const { return dir.filePath(name); }

    DataSet()
    {
        qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
        setupQuadrelleSearchPath();
        ServerDocumentTypes types;
        if (!types.loadDocumentTypes(QStringLiteral("quadrelle:server")))
            qFatal("No document types");

        // One canvas written by the store: a root, a background showing an asset, 20 plain nodes.
        const QString scratch = path("template");
        {
            DocumentStorageJSONWorker store(scratch);
            DocumentRecord record;
            record.id = documentId(0);
            record.type = "qv-brevia";
            record.name = QStringLiteral("Canvas");
            record.version = JSONStorageDocument::currentJSONVersion("qv-brevia");
            record.nodeTypes = types.documentType("qv-brevia");
            store.addDocument(record);
            store.addSingleNode({record.id, "root"}, "node", "root", "");
            store.addSingleNode({record.id, "background"}, "brevia_canvas_background", "background", "root");
            store.setAttributeSimple({{record.id, "background"}, "background-image"}, assetValue(assetHash(0)));
            for (int n = 0; n < 20; ++n) {
                const QByteArray node = "node-" + QByteArray::number(n);
                store.addSingleNode({record.id, node}, "node", node, "root");
            }
            store.setDocumentRootNode(record.id, "root");
        }
        const QString templateDir = scratch + '/' + QString::fromLatin1(documentId(0));
        QFile infoFile(JSONStorageDocument::metadataFilename(templateDir));
        QFile nodesFile(JSONStorageDocument::nodedataFilename(templateDir));
        if (!infoFile.open(QIODevice::ReadOnly) || !nodesFile.open(QIODevice::ReadOnly))
            qFatal("No template document");
        const QByteArray info = infoFile.readAll();
        const QByteArray nodes = nodesFile.readAll();
        const QByteArray templateAsset = assetValue(assetHash(0)).toBase64();

        for (int i = 0; i < kDocuments; ++i) {
            const QString directory = path("store/") + QString::fromLatin1(documentId(i));
            QDir().mkpath(directory);
            writeFile(JSONStorageDocument::metadataFilename(directory), QByteArray(info).replace(documentId(0), documentId(i)));
            writeFile(JSONStorageDocument::nodedataFilename(directory),
                      QByteArray(nodes).replace(templateAsset, assetValue(assetHash(i % kAssets)).toBase64()));
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-accounts"));
            db.setDatabaseName(path("store/users.db"));
            QSqlQuery query(db);
            if (!db.open() || !query.exec(QStringLiteral("CREATE TABLE users (id INTEGER, name TEXT)")))
                qFatal("No account database");
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-accounts"));
        const QByteArray content(kAssetBytes, '\x42');
        for (int i = 0; i < kAssets; ++i) {
            const QByteArray hex = assetHash(i).toHex();
            const QString folder = path("assets/") + QString::fromLatin1(hex.left(2));
            QDir().mkpath(folder);
            writeFile(folder + '/' + QString::fromLatin1(hex), content);
        }

        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(true);
        settings.setJsonStorageRootDir(path("store"));
        settings.setAssetDir(path("assets"));
        settings.setBackupRoot(path("backups"));
    }
};

DataSet& dataSet()
{
    static DataSet data;
    return data;
}

void quietTrace()
{
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Warning);
}

void BM_BackupOfJsonStoreWithAssets(benchmark::State& state)
{
    DataSet& data = dataSet();
    quietTrace();
    const QString target = data.path("backups/bench");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        ServerBackup(data.settings, QStringLiteral("qv-brevia"), QStringLiteral("26.4.0"))
            .createBackup(target, ServerBackup::BackupFlag::DeleteExisting, QString());
    }
    state.counters["documents"] = kDocuments;
    state.counters["MiB"] = double(kAssets) * kAssetBytes / (1 << 20);
}

void BM_CopyWithHardLinksOfTheSameTree(benchmark::State& state)
{
    DataSet& data = dataSet();
    const QString target = data.path("backups/cp");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        state.ResumeTiming();
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), data.path("store"), data.path("assets"), target}) != 0)
            state.SkipWithError("cp -al failed");
    }
}

// Reading every document's metadata and scanning its node file for assets.
void BM_StepUsedAssets(benchmark::State& state)
{
    DataSet& data = dataSet();
    for (auto _ : state)
        benchmark::DoNotOptimize(ServerBackupJSON::usedAssets(data.path("store")));
}

// Linking (or copying) the documents' files into the backup under each document's lock.
void BM_StepDumpDocuments(benchmark::State& state)
{
    DataSet& data = dataSet();
    quietTrace();
    const QString target = data.path("backups/step-documents");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        ServerBackupJSON(data.settings).dumpDocuments(target);
    }
}

// Finding and linking the asset files of the used hashes.
void BM_StepSyncAssets(benchmark::State& state)
{
    DataSet& data = dataSet();
    quietTrace();
    const QSet<QByteArray> hashes = ServerBackupJSON::usedAssets(data.path("store"));
    const QString target = data.path("backups/step-assets");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        ServerBackup::syncAssets(data.path("assets"), target, hashes);
    }
}

// Writing a freshly written backup tree to disk.
void BM_StepSyncTreeToDisk(benchmark::State& state)
{
    DataSet& data = dataSet();
    quietTrace();
    const QSet<QByteArray> hashes = ServerBackupJSON::usedAssets(data.path("store"));
    const QString target = data.path("backups/step-sync");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        ServerBackupJSON(data.settings).dumpDocuments(ServerBackupJSON::documentsDirname(target));
        ServerBackup::syncAssets(data.path("assets"), ServerBackup::assetDirname(target), hashes);
        state.ResumeTiming();
        ServerBackup::syncTreeToDisk(target);
    }
}

BENCHMARK(BM_CopyWithHardLinksOfTheSameTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BackupOfJsonStoreWithAssets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StepUsedAssets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StepDumpDocuments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StepSyncAssets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StepSyncTreeToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
