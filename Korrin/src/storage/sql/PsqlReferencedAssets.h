#pragma once

#include <QByteArray>
#include <QList>

class QSqlQuery;

namespace Korrin {

class PsqlConnection;

// The asset hashes that documents reference, on the connection's worker thread.
class PsqlReferencedAssets {
public:
    // Replaces the document's rows of "document_referenced_assets" by the given hashes (lower-case
    // hexadecimal text; empty ones skipped) in one transaction. A failed statement rolls the whole
    // replacement back, so the rows recorded before stay and keep their assets from collection.
    // True when the new rows were committed.
    static bool replace(PsqlConnection& connection, const QByteArray& documentId, const QList<QByteArray>& hashes);
    // The ids of the documents whose node rows hold the hash, by the union statement of the asset
    // columns (none: no document). Throws std::runtime_error "SQL query failed".
    static QList<QByteArray> documentsWith(QSqlQuery* statement, const QByteArray& hashHex);
};

} // namespace Korrin
