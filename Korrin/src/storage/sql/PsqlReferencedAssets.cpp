/*
 * Stores which assets a document references and looks documents up by asset. Replacing deletes the
 * old rows and inserts the new ones inside one transaction, so other connections see either the
 * old list or the new one. The lookup runs a statement supplied by the caller and throws on
 * failure, which keeps a failed query distinct from an asset that no document uses.
 */
#include "storage/sql/PsqlReferencedAssets.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

namespace Korrin {

namespace {

const char* const kLabel = "persistReferencedAssets";

// Opens no transaction itself: on false the deletion may already have run, and the caller must
// roll back to get the old rows back.
bool replaceRows(PsqlConnection& connection, const QString& id, const QList<QByteArray>& hashes)
{
    QSqlQuery remove(connection.database());
    remove.prepare(QStringLiteral("DELETE FROM document_referenced_assets WHERE document_id = :id"));
    remove.bindValue(QStringLiteral(":id"), id);
    if (!execSql(remove, "PsqlReferencedAssets", __LINE__, kLabel))
        return false;
    // An empty list is a valid request that clears the document's references.
    if (hashes.isEmpty())
        return true;
    QSqlQuery insert(connection.database());
    insert.prepare(QStringLiteral("INSERT INTO document_referenced_assets (document_id, asset_hash) VALUES (:id, "
                                  ":hash) ON CONFLICT DO NOTHING"));
    // The statement is prepared once and bound anew for each hash. Empty hashes are skipped, and a
    // row that conflicts with an existing one is passed over without failing the batch.
    for (const QByteArray& hash : hashes) {
        if (hash.isEmpty())
            continue;
        insert.bindValue(QStringLiteral(":id"), id);
        insert.bindValue(QStringLiteral(":hash"), QString::fromUtf8(hash));
        if (!execSql(insert, "PsqlReferencedAssets", __LINE__, kLabel))
            return false;
    }
    return true;
}

} // namespace

bool PsqlReferencedAssets::replace(PsqlConnection& connection, const QByteArray& documentId,
                                   const QList<QByteArray>& hashes)
{
    FERROW_ASSERT_THREAD(connection);
    QSqlDatabase& db = connection.database();
    if (!db.transaction()) {
        Ferrow::Trace::error("DocumentStoragePSQL::persistReferencedAssets # Cannot begin transaction: \"%s\"",
                             sqlLogLine(db.lastError().text()).constData());
        return false;
    }
    if (!replaceRows(connection, QString::fromUtf8(documentId), hashes)) {
        // Restores the rows that the deletion removed, so a failed replacement leaves the previous
        // list in place.
        db.rollback();
        Ferrow::Trace::error("DocumentStoragePSQL::persistReferencedAssets # Rolled back the assets of %s",
                             documentId.constData());
        return false;
    }
    if (!db.commit()) {
        // The error text is read before the rollback, which is another call on the same database
        // object and could replace it.
        Ferrow::Trace::error("DocumentStoragePSQL::persistReferencedAssets # Cannot commit transaction: \"%s\"",
                             sqlLogLine(db.lastError().text()).constData());
        db.rollback();
        return false;
    }
    return true;
}

QList<QByteArray> PsqlReferencedAssets::documentsWith(QSqlQuery* statement, const QByteArray& hashHex)
{
    QList<QByteArray> ids;
    // Without a statement there is nothing to search, so the answer is an empty list and not an
    // error.
    if (!statement)
        return ids;
    statement->bindValue(QStringLiteral(":hash"), QString::fromUtf8(hashHex));
    if (!execSql(*statement, "PsqlReferencedAssets", __LINE__, "documentsWithAsset"))
        throw std::runtime_error("SQL query failed");
    while (statement->next())
        ids.append(statement->value(0).toString().toUtf8());
    // Releases the result set while leaving the caller's statement prepared for the next hash.
    statement->finish();
    return ids;
}

} // namespace Korrin
