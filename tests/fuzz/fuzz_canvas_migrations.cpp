// Drives the canvas JSON migrations with arbitrary stored node data: the first byte picks the stored
// version (0 to 32), the rest is the node text. A migration either reaches the current version or stops
// with the bundle reader's out-of-range error (a value shorter than it claims); any other exception or
// crash is a finding. The same input always migrates to the same node data.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_canvas_migrations -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"
#include "QtJsonLeak.h"

#include "quillon/migrations/CreateQuillonMigrations.h"

#include "documents/json/JSONMigrationList.h"
#include "documents/json/JSONMigrations.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The migrated node data, or nothing when a value was too short.
std::optional<QJsonObject> migrated(int version, const QJsonObject& stored)
{
    static const auto list = Korrin::JSONMigrations::instance().documentMigrations("qv-brevia");
    QJsonObject metadata{{QStringLiteral("id"), QStringLiteral("fuzz")}, {QStringLiteral("version"), QString::number(version)}};
    QJsonObject nodeData = stored;
    bool changed = false;
    try {
        require(list->migrate(metadata, nodeData, changed));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    require(metadata.value(QStringLiteral("version")).toString() == QStringLiteral("33"));
    return nodeData;
}

void writeSeeds(const QString& dir)
{
    const QList<QPair<QString, QByteArray>> seeds{
        {"canvas_v1", QByteArray(1, '\1')
                          + R"({"nodes":[{"id":"c","parentId":"r","type":"brevia_annotation_container","attributes":[]},)"
                            R"({"id":"a","parentId":"c","type":"brevia_annotation","attributes":[{"name":"line-width","value":"AAAAQA=="},)"
                            R"({"name":"points","values":["AAAAAAAAAAA=","AAAgQQAAAAA=","AACgQQAAoEA=","AADwQQAAoEA="]}]},)"
                            R"({"id":"n","parentId":"r","type":"brevia_note","attributes":[{"name":"location","value":"AADIQgAASEM="}]},)"
                            R"({"id":"k","parentId":"r","type":"brevia_anchor","attributes":[{"name":"location","value":"AAAgQQAAIEE="},)"
                            R"({"name":"scale","value":"AAAAQA=="}]},)"
                            R"({"id":"t","parentId":"r","type":"brevia_table","attributes":[{"name":"grid-size","value":"AgAAAAIAAAA="},)"
                            R"({"name":"size","value":"AABIQwAAyEI="}]}],"rootNodeId":"r"})"},
        {"strokes_v8", QByteArray(1, '\10')
                           + R"({"nodes":[{"id":"a","type":"brevia_annotation","attributes":[{"name":"points","values":"AACAPwAAAEA=","size":1}]}]})"},
        {"short_values_v15", QByteArray(1, '\17')
                                 + R"({"nodes":[{"id":"n","type":"brevia_note","attributes":[{"name":"size","value":"AACAPw=="}]},)"
                                   R"({"id":"t","type":"brevia_table","attributes":[{"name":"scale","value":"AA=="}]}]})"},
    };
    FuzzSeeds::writeFiles(dir, seeds);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    // The library registers the canvas list as it loads; naming its registrar keeps it linked.
    Quillon::CreateQuillonMigrations();
    // The steps' warnings for unreadable nodes would flood the output.
    Ferrow::Trace::initialize(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int version = data[0] % 33;
    const QJsonObject stored =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1))).object();
    const std::optional<QJsonObject> first = migrated(version, stored);
    const std::optional<QJsonObject> second = migrated(version, stored);
    require(first.has_value() == second.has_value());
    if (first)
        require(*first == *second);
    return 0;
}
