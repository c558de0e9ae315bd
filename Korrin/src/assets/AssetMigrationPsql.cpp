/*
 * Points database rows from old asset hashes to new ones. Before the base class runs, migrate()
 * notes which documents use which old hash as preview; migrateSingleAsset() looks there for each
 * asset and then updates the canvas tables.
 */
#include "assets/AssetMigrationPsql.h"

#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QSqlQuery>
#include <QVariant>

namespace Korrin {

AssetMigrationPsql::~AssetMigrationPsql() = default;

bool AssetMigrationPsql::migrate(SqlConnection& connection)
{
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("SELECT document_id, asset_hash FROM document_auxiliary_assets WHERE role = 'preview'"));
    // If this query fails, the migration still runs, but without previews to record.
    if (execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
        while (query.next())
            m_previewsByOldHash[query.value(1).toString()].append(query.value(0).toString().toLatin1());
    const bool result = AssetMigration::migrate(connection);
    m_previewsByOldHash.clear();
    return result;
}

void AssetMigrationPsql::migrateSingleAsset(SqlConnection& connection, const QString& sha512, const QByteArray& publicHash)
{
    // Several documents may share one preview. This comes before the table check, so previews are
    // recorded even without canvas tables.
    for (const QByteArray& documentId : m_previewsByOldHash.value(sha512))
        recordPreview(documentId, publicHash);
    if (!connection.tableExists(QStringLiteral("brevia_assets")))
        return;
    static const char* const statements[] = {
        "UPDATE brevia_assets SET source = ? WHERE source LIKE ?",
        "UPDATE brevia_canvas_backgrounds SET background_image = ? WHERE background_image LIKE ?",
        "UPDATE brevia_folder_items SET preview = ? WHERE preview LIKE ?",
    };
    for (const char* sql : statements) {
        QSqlQuery update = *connection.queries().query(sql);
        update.bindValue(0, QString::fromLatin1(publicHash.toHex()));
        // Matches the old hash anywhere in the column and replaces the whole value:
        // "7-<sha512>.png" becomes just the new hash in hex.
        update.bindValue(1, QStringLiteral("%") + sha512 + QStringLiteral("%"));
        if (!execSql(update, __FILE__, __LINE__, Q_FUNC_INFO))
            throw std::runtime_error("SQL query failed");
    }
}

} // namespace Korrin
