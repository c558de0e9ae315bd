/*
 * Carries new asset hashes into canvases stored as JSON directories. For each asset,
 * migrateSingleAsset() writes the pair of old and new hash to a helper table. Then finalize()
 * loads that table into a map, has the pool work through the document directories, one task each,
 * and drops the table. The tasks share the map and m_nodeMigration and hand new preview hashes to
 * recordPreview(). A document file that cannot be opened or written is logged and passed over,
 * while run() throws on an SQL failure.
 */
#include "assets/AssetMigrationJson.h"

#include "ferrow/BGThread.h"
#include "ferrow/SingleShotTask.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlQuery>
#include <QVariant>

namespace Korrin {

namespace {

void run(QSqlQuery& query)
{
    if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
        throw std::runtime_error("SQL query failed");
}

} // namespace

AssetMigrationJson::AssetMigrationJson(const QString& jsonStorageRoot, const QString& assetDirectory,
                                       const QString& moduleName, int targetVersion)
    : AssetMigration(assetDirectory, moduleName, targetVersion), m_jsonStorageRoot(jsonStorageRoot)
{
}

AssetMigrationJson::~AssetMigrationJson() = default;

void AssetMigrationJson::migrateSingleAsset(SqlConnection& connection, const QString& sha512, const QByteArray& publicHash)
{
    if (m_jsonStorageRoot.isEmpty())
        return;
    // The table is created with the first asset, so the flag also tells finalize() whether there
    // is anything to do. With an empty storage root it stays false.
    if (!m_migrationTableCreated) {
        QSqlQuery create(connection.database());
        if (!create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS asset_files_migration (hash_sha512 TEXT PRIMARY KEY, "
                                        "public_hash TEXT NOT NULL)")) &&
            !printSqlErrors(create, __FILE__, __LINE__, Q_FUNC_INFO))
            throw std::runtime_error("SQL query failed");
        m_migrationTableCreated = true;
    }
    // REPLACE keeps one row per old hash: recording a hash again overwrites its row instead of
    // failing on the primary key.
    QSqlQuery replace = *connection.queries().query("REPLACE INTO asset_files_migration (hash_sha512, public_hash) VALUES (?, ?)");
    replace.bindValue(0, sha512);
    replace.bindValue(1, QString::fromLatin1(publicHash.toHex()));
    run(replace);
}

void AssetMigrationJson::finalize(SqlConnection& connection)
{
    if (!m_migrationTableCreated || !connection.tableExists(QStringLiteral("asset_files_migration")))
        return;
    // Both hashes are decoded from hex to raw bytes, so lookups do not depend on letter case: "AB"
    // and "ab" give the same key.
    AssetDocumentNodeMigration::HashMap map;
    {
        // The block destroys the query before the DROP TABLE below, which SQLite refuses while a
        // SELECT on the connection is still open.
        QSqlQuery select(connection.database());
        select.prepare(QStringLiteral("SELECT hash_sha512, public_hash FROM asset_files_migration"));
        run(select);
        while (select.next())
            map.insert(QByteArray::fromHex(select.value(0).toString().toLatin1()),
                       QByteArray::fromHex(select.value(1).toString().toLatin1()));
    }
    QDirIterator it(m_jsonStorageRoot, {QStringLiteral("document-nodes.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString directory = QFileInfo(it.next()).absolutePath();
        // The tasks refer to the local map, so finalize() may not go on to its end before they
        // have finished; hence the waitAll(). The directory is copied, as it changes with each
        // turn of the loop.
        m_pool->addTask(std::make_shared<Ferrow::SingleShotTask>([this, directory, &map] { migrateDocument(directory, map); }));
    }
    m_pool->waitAll();
    QSqlQuery drop(connection.database());
    if (!drop.exec(QStringLiteral("DROP TABLE asset_files_migration")) &&
        !printSqlErrors(drop, __FILE__, __LINE__, Q_FUNC_INFO))
        throw std::runtime_error("SQL query failed");
    m_migrationTableCreated = false;
}

// Runs on pool threads for several directories at once, so whatever it shares with other calls has
// to stand concurrent use. The preview is recorded first, whether or not the nodes then need
// rewriting.
void AssetMigrationJson::migrateDocument(const QString& directory, const AssetDocumentNodeMigration::HashMap& map)
{
    QFile info(directory + QStringLiteral("/document-info.json"));
    if (!info.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("Failed to open %s: %s", info.fileName().toUtf8().constData(),
                             info.errorString().toUtf8().constData());
        return;
    }
    // Broken JSON gives an empty object, whose type is an empty string, so such a document is
    // skipped like one of another type.
    const QJsonObject document = QJsonDocument::fromJson(info.readAll()).object();
    if (document.value(QLatin1String("type")).toString() != QLatin1String("qv-brevia"))
        return;
    const QByteArray documentId = document.value(QLatin1String("id")).toString().toUtf8();
    for (const QJsonValue& entry : document.value(QLatin1String("auxiliary_assets")).toArray()) {
        const QJsonObject auxiliary = entry.toObject();
        if (auxiliary.value(QLatin1String("role")).toString() != QLatin1String("preview"))
            continue;
        const QString hash = auxiliary.value(QLatin1String("asset")).toObject().value(QLatin1String("hash")).toString();
        if (hash.isEmpty() || documentId.isEmpty())
            continue;
        const auto found = map.constFind(QByteArray::fromHex(hash.toLatin1()));
        if (found != map.constEnd())
            recordPreview(documentId, found.value());
    }
    const QString nodesPath = directory + QStringLiteral("/document-nodes.json");
    QFile nodes(nodesPath);
    if (!nodes.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("Failed to open %s: %s", nodesPath.toUtf8().constData(), nodes.errorString().toUtf8().constData());
        return;
    }
    QByteArray text = nodes.readAll();
    // Closed before the rewrite, because Windows does not let a rename replace a file that is
    // still open.
    nodes.close();
    if (!m_nodeMigration.migrateDocumentNodes(text, map))
        return;
    // Written whole to a temporary file and renamed over the old one, so a failure never leaves half a file.
    QSaveFile out(nodesPath);
    // The tests run in order: after a short write commit() is not reached, and QSaveFile discards
    // its temporary file.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        Ferrow::Trace::error("Failed to write %s: %s", nodesPath.toUtf8().constData(), out.errorString().toUtf8().constData());
}

} // namespace Korrin
