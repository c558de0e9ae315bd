/*
 * Builds SQL text and leaves execution to the caller. The element statements translate zero-based
 * in-memory indexes into PostgreSQL's one-based array subscripts and return the numbers to bind
 * beside the text. Table names are quoted here, while field names are inserted as given and must
 * already be quoted identifiers.
 */
#include "storage/sql/PsqlNodeStatements.h"

#include "sql/SqlHelpers.h"

#include <QString>

namespace Korrin {

namespace {

// Serves as the upper bound of "to the end" slices. PostgreSQL clips a slice to the elements
// present, so the stored length need not be known.
constexpr const char* kArrayEnd = "2147483647";

QByteArray identifier(const QByteArray& name)
{
    return sqlIdentifier(QString::fromUtf8(name)).toUtf8();
}

// Stops right after the column name so that callers can add either an assignment or a subscript,
// as changeElement does.
QByteArray update(const QByteArray& table, const QByteArray& field)
{
    return "UPDATE " + identifier(table) + " SET " + field;
}

// Fields a, empty, c give "SELECT a,1,c,id,name,host_node_id", so the id is always found at
// position fields.size(), even with no fields.
QByteArray selectColumns(const QByteArray& table, const QList<QByteArray>& fields)
{
    QByteArray sql = "SELECT ";
    for (const QByteArray& field : fields)
        sql += (field.isEmpty() ? QByteArray("1") : field) + ',';
    return sql + "id,name,host_node_id FROM " + identifier(table);
}

} // namespace

// Two fields give seven placeholders: the five fixed columns, then the fields in list order.
QByteArray PsqlNodeStatements::insertNode(const QByteArray& table, const QList<QByteArray>& fields)
{
    QByteArray sql = "INSERT INTO " + identifier(table) + " (name,type,document_id,host_node_id,id";
    for (const QByteArray& field : fields)
        sql += ',' + field;
    sql += ") VALUES (?,?,?,?,?";
    for (qsizetype i = 0; i < fields.size(); ++i)
        sql += ",?";
    return sql + ')';
}

QByteArray PsqlNodeStatements::updateParent(const QByteArray& table)
{
    return update(table, "host_node_id") + " = :value WHERE id = :id";
}

// The walk starts from the bound id itself, not from a row, so rows hosted by that id are deleted
// even if it has no row of its own.
QByteArray PsqlNodeStatements::deleteSubtree()
{
    // UNION, not UNION ALL: a cycle of host ids among stored rows ends the walk instead of looping.
    return QByteArrayLiteral("WITH RECURSIVE subtree(id) AS (SELECT CAST(:id AS text) UNION SELECT nodes.id FROM "
                             "nodes JOIN subtree ON nodes.host_node_id = subtree.id) "
                             "DELETE FROM nodes WHERE id IN (SELECT id FROM subtree)");
}

QByteArray PsqlNodeStatements::updateColumn(const QByteArray& table, const QByteArray& field)
{
    return update(table, field) + " = :value WHERE id = :id";
}

PsqlNodeStatements::ElementStatement PsqlNodeStatements::insertElement(const QByteArray& table,
                                                                      const QByteArray& field, uint32_t index,
                                                                      uint32_t count)
{
    const QByteArray head = update(table, field);
    // The sum is done in 64 bits because the largest index would wrap to 0. Appending is tested
    // first, so inserting into an empty array (index 0, count 1) takes this path.
    if (uint64_t(index) + 1 >= count)
        return {head + " = array_append(" + field + ",:value) WHERE id = :id", {}};
    if (index == 0)
        return {head + " = array_prepend(:value," + field + ") WHERE id = :id", {}};
    // Stored subscripts 1 to index, the new value, then the stored rest.
    return {head + " = array_cat(array_append(" + field + "[1 : :lo],:value) , " + field + "[:hi : " + kArrayEnd
                + "]) WHERE id = :id",
            {{QStringLiteral(":lo"), qint64(index)}, {QStringLiteral(":hi"), qint64(index) + 1}}};
}

PsqlNodeStatements::ElementStatement PsqlNodeStatements::changeElement(const QByteArray& table,
                                                                      const QByteArray& field, uint32_t index)
{
    // Index 2 is the third element, so it binds subscript 3.
    return {update(table, field) + "[:lo] = :value WHERE id = :id", {{QStringLiteral(":lo"), qint64(index) + 1}}};
}

PsqlNodeStatements::ElementStatement PsqlNodeStatements::eraseElement(const QByteArray& table,
                                                                     const QByteArray& field, uint32_t index,
                                                                     uint32_t count)
{
    const QByteArray head = update(table, field);
    // Erasing the last of 4 elements keeps subscripts 1 to 3. Erasing a single element asks for 1
    // to 0, which is an empty array.
    if (uint64_t(index) + 1 >= count)
        return {head + " = " + field + "[1 : :lo] WHERE id = :id", {{QStringLiteral(":lo"), qint64(count) - 1}}};
    if (index == 0)
        return {head + " = " + field + "[2 : " + kArrayEnd + "] WHERE id = :id", {}};
    // Erasing index 1 from {a,b,c,d} binds lo = 1 and hi = 3, joining {a} and {c,d}.
    return {head + " = array_cat(" + field + "[1 : :lo] , " + field + "[:hi : " + kArrayEnd + "]) WHERE id = :id",
            {{QStringLiteral(":lo"), qint64(index)}, {QStringLiteral(":hi"), qint64(index) + 2}}};
}

QByteArray PsqlNodeStatements::selectNodes(const QByteArray& table, const QList<QByteArray>& fields)
{
    return selectColumns(table, fields) + " WHERE document_id = :id";
}

// The tableoid names the table that physically holds a row, which tells inherited rows apart. An
// empty "$2" excludes nothing; a name in it that matches no table makes the statement fail.
QByteArray PsqlNodeStatements::selectNodesOutside(const QByteArray& table, const QList<QByteArray>& fields)
{
    return selectColumns(table, fields) + " WHERE document_id = $1 AND tableoid <> ALL(CAST($2 AS regclass[]))";
}

} // namespace Korrin
