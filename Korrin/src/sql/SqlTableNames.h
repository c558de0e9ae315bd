#pragma once

#include <QByteArray>

namespace Korrin {

// How node types and attribute names become PostgreSQL tables and columns, and back: node type T
// lives in the table pluralize(T), attribute a in the column toDbColumnName(a).
class SqlTableNames {
public:
    // "background-color" -> background_color.
    static QByteArray toDbColumnName(const QByteArray& name);
    // The column name as a quoted identifier: inner double quotes doubled, double quotes around it.
    static QByteArray toDbFieldName(const QByteArray& name);
    // Node type name to table name, in place: canvas -> canvases, server_index -> server_indexes,
    // note -> notes. Only the part after the last "_" is looked up among the irregular words.
    static void pluralize(QByteArray& name);
    // Table name to node type name, in place: the irregular plurals back, else one final "s" off.
    static void depluralize(QByteArray& name);
};

} // namespace Korrin
