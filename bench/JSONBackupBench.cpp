// The backup of a JSON store of 10,000 canvases and 1 GiB of assets (1,024 files of 1 MiB, each used
// by about ten canvases), against `cp -al` of the same store and asset directories, measured in the
// same run on the same warm files. Target: the backup within twice the time of `cp -al`. The backup's
// steps are measured one by one as well, to show where its time goes.
#include "CanvasStoreFiles.h"

#include "ferrow/Trace.h"
#include "config/Settings.h"
#include "storage/ServerBackup.h"
#include "storage/ServerBackupJSON.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Korrin;

constexpr int kDocuments = 10'000;
constexpr int kAssets = 1024;
constexpr int kAssetBytes = 1 << 20;

// The store and the assets, made once for the whole run.
struct DataSet {
    QTemporaryDir dir;
    Settings settings = CanvasStoreFiles::write(dir.path(), kDocuments, kAssets, kAssetBytes);

    QString path(const QString& name) const { return dir.filePath(name); }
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
