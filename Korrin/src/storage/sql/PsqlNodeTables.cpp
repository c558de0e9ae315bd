/*
 * Derives table and column names from the node type definitions and keeps them as plain lists.
 * These lists then feed both the connection's start-up settings and the text of the asset queries,
 * so fromTypes has to run before the other methods have anything to work with.
 */
#include "storage/sql/PsqlNodeTables.h"

#include "sql/SqlTableNames.h"
#include "brisko/ValueTypeId.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocumentTypes.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"

namespace Korrin {

PsqlNodeTables PsqlNodeTables::fromTypes(const ServerDocumentTypes& types)
{
    PsqlNodeTables result;
    for (const QByteArray& documentType : types.documentTypeNames()) {
        const std::shared_ptr<ServerDocumentNodeTypes> nodeTypes = types.documentType(documentType);
        if (!nodeTypes)
            continue;
        for (const QByteArray& typeName : nodeTypes->typeNames()) {
            const ServerNodeTypeDefinition& type = nodeTypes->type(typeName);
            if (type.transient)
                continue;
            // Copied because pluralize changes its argument in place.
            QByteArray table = typeName;
            SqlTableNames::pluralize(table);
            const QString tableName = QString::fromUtf8(table);
            if (!result.tables.contains(tableName))
                result.tables.append(tableName);
            // The lookup creates an empty entry for a new table. Types that map to the same table
            // add to one shared list.
            QStringList& columns = result.columns[tableName];
            for (const ServerAttributeTypeDefinition& attribute : type.attributes) {
                if (attribute.inherited || !attribute.persistent)
                    continue;
                const QString column = QString::fromUtf8(SqlTableNames::toDbColumnName(attribute.name));
                // Skipping a known column also keeps its asset entry from being recorded twice,
                // which would repeat a branch in the queries below.
                if (columns.contains(column))
                    continue;
                columns.append(column);
                if (attribute.typeId == Brisko::ValueTypeId::Asset)
                    result.assetColumns.append({table, SqlTableNames::toDbFieldName(attribute.name)});
            }
            // A table that declares no columns of its own stays in the table list but gets no
            // column entry. The removal ends the use of the reference taken above, so nothing may
            // touch it afterwards.
            if (columns.isEmpty())
                result.columns.remove(tableName);
        }
    }
    return result;
}

// The two base tables are required even without node types, but they are not added to the list
// passed for indexing.
void PsqlNodeTables::applyTo(PsqlConnection& connection) const
{
    QStringList required{QStringLiteral("documents"), QStringLiteral("nodes")};
    for (const QString& table : tables)
        if (!required.contains(table))
            required.append(table);
    connection.setRequiredTables(required);
    connection.setRequiredColumns(columns);
    connection.setNodeIndexesToTables(tables);
}

// Every branch uses the same ":hash" name, so one bound value covers them all, and UNION returns a
// document once even if several columns match.
QByteArray PsqlNodeTables::selectAssetDocuments() const
{
    QByteArray sql;
    for (const AssetColumn& column : assetColumns) {
        if (!sql.isEmpty())
            sql += " UNION ";
        sql += "SELECT DISTINCT document_id FROM " + sqlIdentifier(QString::fromUtf8(column.table)).toUtf8()
            + " WHERE " + column.field + " = :hash";
    }
    return sql;
}

// Each branch can end in " UNION " because the recorded list always follows, which also keeps the
// text valid without asset columns. The text casts give all branches one type.
QByteArray PsqlNodeTables::selectDistinctAssets() const
{
    QByteArray sql;
    for (const AssetColumn& column : assetColumns)
        sql += "SELECT DISTINCT " + column.field + "::text FROM " + sqlIdentifier(QString::fromUtf8(column.table)).toUtf8()
            + " UNION ";
    return sql + "SELECT DISTINCT asset_hash::text FROM document_referenced_assets";
}

} // namespace Korrin
