#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace Korrin {

class PsqlConnection;
class ServerDocumentTypes;

// The node tables and columns that the loaded node types need, worked out once on the main thread
// from the document types: what the connection checks at start-up and indexes, and the asset-typed
// columns that the asset statements search. A plain value, read by any thread afterwards.
class PsqlNodeTables {
public:
    struct AssetColumn {
        QByteArray table; // the node table, unquoted
        QByteArray field; // the column as a quoted identifier
    };

    // Every stored (not transient) node type of every document type: its table and the persistent
    // columns it declares itself (inherited ones belong to the parent's table).
    static PsqlNodeTables fromTypes(const ServerDocumentTypes& types);

    // Before the connection's init: the tables and columns it must find, and the tables it indexes.
    void applyTo(PsqlConnection& connection) const;

    // The documents whose node rows hold ":hash" in an asset column; empty when there is none.
    QByteArray selectAssetDocuments() const;
    // Every asset hash that a node row or a document's recorded list references.
    QByteArray selectDistinctAssets() const;

    QStringList tables;
    QMap<QString, QStringList> columns;
    QList<AssetColumn> assetColumns;
};

} // namespace Korrin
