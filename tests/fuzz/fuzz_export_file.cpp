// Reads arbitrary bytes as a canvas export file in all three ways: metadata and preview seek over a
// buffer, and a full read from a file into a real asset store. The metadata read must leave the
// device where it was, and whatever a full read accepts must also read as metadata with the same info.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_export_file -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "assets/AssetStorage.h"
#include "client/ExportFile.h"
#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdlib>

namespace {

using namespace Korrin;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// One store for the whole run; imported assets accumulate in it.
struct Environment {
    Environment()
    {
        connection = std::make_shared<SqliteConnection>(dir.filePath(QStringLiteral("accounts.db")));
        require(connection->init(SqlSettings(), {assetMigrationsSqlite(QString(), QString())}));
        store = AssetStorage::create(dir.filePath(QStringLiteral("assets")), connection);
        store->waitInit();
        path = dir.filePath(QStringLiteral("input.qvbrevia"));
    }
    Ferrow::TemporaryDir dir;
    std::shared_ptr<SqliteConnection> connection;
    std::shared_ptr<AssetStorage> store;
    QString path;
};

QByteArray u32(uint32_t value)
{
    char le[4];
    qToLittleEndian(value, le);
    return QByteArray(le, 4);
}

QByteArray u64(uint64_t value)
{
    char le[8];
    qToLittleEndian(value, le);
    return QByteArray(le, 8);
}

QByteArray record(const QByteArray& hash, const QByteArray& name, const QByteArray& data)
{
    return QByteArray("ast", 4) + u32(uint32_t(hash.size())) + hash + u32(uint32_t(name.size())) + name
           + u64(uint64_t(data.size())) + data;
}

QByteArray file(const QByteArray& version, const QByteArray& info, const QByteArray& records)
{
    const QByteArray format = R"({"created": "2026-12-15T10:11:12.345", "version": ")" + version + "\"}";
    const QByteArray nodes = qCompress(R"({"nodes":[{"id":"r","type":"root"}]})");
    return QByteArray("quadrelle", 10) + format + '\0' + u32(uint32_t(info.size())) + info
           + u32(uint32_t(nodes.size())) + nodes + records + QByteArray("end", 4);
}

void writeSeeds(const QString& dir)
{
    const QByteArray data = "preview image bytes";
    const QByteArray hash = AssetStorage::privateHashData(data);
    const QByteArray preview = qCompress(R"({"name":"Plan","preview":")" + hash.toHex() + "\"}");
    const QByteArray locked = qCompress(R"({"name":"Plan","main_password_hash":"h","main_password_salt":"s"})");
    const QList<QPair<QString, QByteArray>> seeds{
        {"no_assets", file("2", locked, {})},
        {"preview", file("2", preview, record(hash, "p.png", data) + record(QByteArray(32, 'x'), "", {}))},
        {"version_1", file("1", preview, record(QByteArray(64, 'o'), "old.png", data))},
    };
    FuzzSeeds::writeFiles(dir, seeds);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment* const environment = new Environment;
    QByteArray input(reinterpret_cast<const char*>(data), int(size));

    QBuffer buffer(&input);
    require(buffer.open(QIODevice::ReadOnly));
    ExportFile::canRead(&buffer);
    ExportFile metadata;
    const bool hasMetadata = metadata.readMetadata(&buffer);
    require(buffer.pos() == 0);
    metadata.checkMainPassword();
    ExportFile().seekPreview(&buffer);

    QFile out(environment->path);
    require(out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(input) == input.size());
    out.close();
    ExportFile full;
    if (full.read(environment->path, environment->store)) {
        require(hasMetadata && metadata.document().info == full.document().info);
        full.setDocumentName(QStringLiteral("renamed"));
    }
    return 0;
}
