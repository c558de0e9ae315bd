// Export and import of a canvas of 10,000 nodes with 100 MB of assets (100 files of 1 MB) between
// real asset stores, against `cp` of the export file's bytes, measured in the same run on the same warm
// files. Target: export and import each within twice the time of the copy (the export also against
// the copy followed by a sync of the file, since its save file syncs before replacing the target).
#include "assets/AssetStorage.h"
#include "client/ExportFile.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Korrin;

constexpr int kNodes = 10'000;
constexpr int kAssets = 100;
constexpr int kAssetBytes = 1'000'000;

// An asset store over its own SQLite database below dir.
struct Store {
    explicit Store(const QString& dir)
        : connection(std::make_shared<SqliteConnection>(dir + QStringLiteral("/accounts.db")))
    {
        if (!connection->init(SqlSettings(), {assetMigrationsSqlite(QString(), QString())}))
            qFatal("No asset database");
        store = AssetStorage::create(dir + QStringLiteral("/assets"), connection);
        store->waitInit();
    }
    std::shared_ptr<SqliteConnection> connection;
    std::shared_ptr<AssetStorage> store;
};

QByteArray content(int seed)
{
    QByteArray data(kAssetBytes, Qt::Uninitialized);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (int i = 0; i < data.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

// The source store with the assets and the canvas that lists them, made once for the whole run.
struct DataSet {
    QTemporaryDir dir;
    std::unique_ptr<Store> source;
    DocumentJSON document;
    QString exported;

    DataSet()
    {
        source = std::make_unique<Store>(dir.filePath(QStringLiteral("source")));
        QJsonArray nodes;
        for (int i = 0; i < kNodes; ++i) {
            nodes.append(QJsonObject{{"id", QString::number(i)},
                                     {"parentId", i == 0 ? QString() : QStringLiteral("0")},
                                     {"type", "node"},
                                     {"attributes", QJsonArray{QJsonObject{{"name", "title"}, {"value", "AQIDBA=="}}}}});
        }
        document.info = qCompress(QJsonDocument(QJsonObject{{"name", "Canvas"}}).toJson());
        document.nodes = qCompress(QJsonDocument(QJsonObject{{"nodes", nodes}}).toJson());
        for (int i = 0; i < kAssets; ++i) {
            const QString name = QStringLiteral("asset-%1.bin").arg(i);
            const auto item = source->store->importData(content(i), name).get();
            document.assets.append(AssetInfo{item->privateHash, item->size, name});
        }
        exported = dir.filePath(QStringLiteral("canvas.qvbrevia"));
        if (!ExportFile().write(exported, document, source->store, true))
            qFatal("Export failed");
    }
};

DataSet& dataSet()
{
    static DataSet data;
    return data;
}

void BM_CpOfTheExportFile(benchmark::State& state)
{
    DataSet& data = dataSet();
    const QString copy = data.dir.filePath(QStringLiteral("copy.qvbrevia"));
    for (auto _ : state) {
        if (QProcess::execute(QStringLiteral("cp"), {data.exported, copy}) != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kAssets) * kAssetBytes);
}

// The export's save file syncs the file before it replaces the target; this is the copy held to the same.
void BM_CpAndSyncOfTheExportFile(benchmark::State& state)
{
    DataSet& data = dataSet();
    const QString copy = data.dir.filePath(QStringLiteral("copy.qvbrevia"));
    for (auto _ : state) {
        if (QProcess::execute(QStringLiteral("cp"), {data.exported, copy}) != 0
            || QProcess::execute(QStringLiteral("sync"), {copy}) != 0)
            state.SkipWithError("cp or sync failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kAssets) * kAssetBytes);
}

void BM_ExportCanvasWithAssets(benchmark::State& state)
{
    DataSet& data = dataSet();
    const QString path = data.dir.filePath(QStringLiteral("again.qvbrevia"));
    for (auto _ : state) {
        if (!ExportFile().write(path, data.document, data.source->store, true))
            state.SkipWithError("export failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kAssets) * kAssetBytes);
}

void BM_ImportCanvasIntoAnEmptyStore(benchmark::State& state)
{
    DataSet& data = dataSet();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString targetDir = data.dir.filePath(QStringLiteral("target-%1").arg(round++));
        auto target = std::make_unique<Store>(targetDir);
        state.ResumeTiming();
        ExportFile file;
        if (!file.read(data.exported, target->store) || file.document().assets.size() != kAssets)
            state.SkipWithError("import failed");
        state.PauseTiming();
        target.reset();
        QDir(targetDir).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kAssets) * kAssetBytes);
}

} // namespace

BENCHMARK(BM_CpOfTheExportFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpAndSyncOfTheExportFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExportCanvasWithAssets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ImportCanvasIntoAnEmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
