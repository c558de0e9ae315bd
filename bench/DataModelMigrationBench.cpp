// The canvas JSON migrations from version 1 to the current version: one canvas in memory, and 1,000
// stored canvases of the JSON store migrated on disk as the store does at start-up. A canvas holds 20
// notes, 20 strokes of 31 points in 5 annotation containers, 5 tables of 3 x 3 and 5 anchors.
#include "quillon/migrations/CreateQuillonMigrations.h"

#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONMigrationList.h"
#include "documents/json/JSONMigrations.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>

namespace {

// Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Packs the values' raw bytes in the machine's own byte order, without a count or type tag, so T
// must be trivially copyable and its width matters. On a little-endian machine, int32_t {3, 3}
// becomes 8 bytes and the text "AwAAAAMAAAA=".
template <typename T>
QString valueText(std::initializer_list<T> values)
{
    QByteArray bytes;
    for (const T& v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return base64(bytes);
}

QJsonObject scalar(const char* name, const QString& value)
{
    return {{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("value"), value}};
}

// The nodes form a flat list, and the tree exists only through parentId. The id doubles as the
// name, which keeps names unique as well.
QJsonObject node(const QString& id, const QString& parent, const char* type, const QJsonArray& attributes)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("parentId"), parent},
            {QStringLiteral("name"), id},
            {QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("attributes"), attributes}};
}

// Gives 56 nodes: the root, 20 notes, 5 containers, 20 strokes, 5 tables and 5 anchors. Each
// parent is appended before its children. The content is the same on every call, so runs stay
// comparable.
QJsonObject canvasOfVersionOne()
{
    QJsonArray nodes{node(QStringLiteral("root"), QString(), "brevia_shared_canvas", {})};
    for (int i = 0; i < 20; ++i)
        nodes.append(node(QStringLiteral("note-%1").arg(i), QStringLiteral("root"), "brevia_note",
                          {scalar("location", valueText<float>({float(i), 2.0f * float(i)})),
                           scalar("size", valueText<float>({300.0f, 300.0f})), scalar("text", base64("note text"))}));
    for (int c = 0; c < 5; ++c)
        nodes.append(node(QStringLiteral("container-%1").arg(c), QStringLiteral("root"), "brevia_annotation_container", {}));
    for (int i = 0; i < 20; ++i) {
        // A stroke's points are separate encoded values in an array under "values", unlike the
        // single "value" that scalar() writes. Point 4, for example, is (12, 6), since 28 % 11 is
        // 6.
        QJsonArray points;
        for (int p = 0; p < 31; ++p)
            points.append(valueText<float>({float(p) * 3.0f, float((p * 7) % 11)}));
        // The remainder spreads the strokes evenly, four to a container: stroke 7 goes into
        // container-2.
        nodes.append(node(QStringLiteral("stroke-%1").arg(i), QStringLiteral("container-%1").arg(i % 5),
                          "brevia_annotation",
                          {scalar("line-width", valueText<float>({4.0f})), scalar("finished", valueText<int32_t>({1})),
                           QJsonObject{{QStringLiteral("name"), QStringLiteral("points")}, {QStringLiteral("values"), points}}}));
    }
    for (int i = 0; i < 5; ++i) {
        nodes.append(node(QStringLiteral("table-%1").arg(i), QStringLiteral("root"), "brevia_table",
                          {scalar("location", valueText<float>({10.0f, 20.0f})),
                           scalar("size", valueText<float>({900.0f, 600.0f})), scalar("grid-size", valueText<int32_t>({3, 3}))}));
        nodes.append(node(QStringLiteral("anchor-%1").arg(i), QStringLiteral("root"), "brevia_anchor",
                          {scalar("location", valueText<float>({10.0f, 10.0f})), scalar("scale", valueText<float>({2.0f})),
                           scalar("size", valueText<float>({100.0f, 50.0f}))}));
    }
    return {{QStringLiteral("rootNodeId"), QStringLiteral("root")}, {QStringLiteral("nodes"), nodes}};
}

// The version is text, not a number, and marks where the migration starts. The type is the same
// key that the in-memory benchmark uses to look up its migration list.
QJsonObject metadataOfVersionOne(int index)
{
    return {{QStringLiteral("id"), QStringLiteral("canvas-%1").arg(index)},
            {QStringLiteral("type"), QStringLiteral("qv-brevia")},
            {QStringLiteral("version"), QStringLiteral("1")}};
}

void BM_CanvasFromVersionOneInMemory(benchmark::State& state)
{
    // Links the library, whose loading registers the canvas list.
    Quillon::CreateQuillonMigrations();
    const auto list = Korrin::JSONMigrations::instance().documentMigrations("qv-brevia");
    const QJsonObject canvas = canvasOfVersionOne();
    for (auto _ : state) {
        // migrate() takes both objects by reference, so each iteration needs version 1 input of
        // its own. Qt's implicit sharing makes the copy of the canvas cheap and leaves the
        // original untouched; the data is duplicated only when it is modified, and that cost is
        // part of the time.
        QJsonObject metadata = metadataOfVersionOne(0);
        QJsonObject nodeData = canvas;
        bool changed = false;
        if (!list->migrate(metadata, nodeData, changed))
            state.SkipWithError("migration failed");
        // Keeps the compiler from discarding the migrated result as unused.
        benchmark::DoNotOptimize(nodeData);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanvasFromVersionOneInMemory)->Unit(benchmark::kMicrosecond);

void write(const QString& path, const QJsonObject& object)
{
    // WriteOnly truncates an existing file, so nothing of the migrated contents from the previous
    // iteration is left behind the version 1 text.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// 1,000 stored canvases of version 1, each migrated and rewritten in its directory, as the JSON store
// does at start-up; writing the old files again is left out of the time.
void BM_ThousandStoredCanvasesFromVersionOne(benchmark::State& state)
{
    constexpr int kCanvases = 1000;
    QTemporaryDir root;
    // All stored canvases share these nodes; only the id in their metadata differs.
    const QJsonObject canvas = canvasOfVersionOne();
    QStringList directories;
    for (int i = 0; i < kCanvases; ++i) {
        // The directories are made once and reused by every iteration, so only the two files in
        // each are written again.
        directories.append(root.path() + QStringLiteral("/canvas-%1").arg(i));
        QDir().mkpath(directories.last());
    }
    for (auto _ : state) {
        // The previous iteration left the files migrated. Without restoring version 1 here, later
        // iterations would measure canvases that are already current.
        state.PauseTiming();
        for (int i = 0; i < kCanvases; ++i) {
            write(Korrin::JSONDocumentFiles::metadataFilename(directories.at(i)), metadataOfVersionOne(i));
            write(Korrin::JSONDocumentFiles::nodedataFilename(directories.at(i)), canvas);
        }
        state.ResumeTiming();
        // qAsConst makes the loop use const iterators, so it cannot detach the implicitly shared
        // list.
        for (const QString& directory : qAsConst(directories)) {
            if (!Korrin::JSONMigrations::instance().migrate(directory))
                state.SkipWithError("migration failed");
        }
    }
    // Counts canvases rather than passes: three iterations give 3000 items.
    state.SetItemsProcessed(state.iterations() * kCanvases);
}
// The fixed count stops the library from searching for an iteration count of its own, which would
// repeat the long untimed rewriting.
BENCHMARK(BM_ThousandStoredCanvasesFromVersionOne)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
