#pragma once

#include <QByteArray>

namespace Korrin {

// The PostgreSQL document store. Node type T lives in the table pluralize(T), which inherits the
// table of T's parent type (or "nodes"); each persistent attribute is a column named by
// toDbColumnName. The node-type parser, the server's schema checks and the asset statements use the
// same rules, so all of them agree on every name.
class DocumentStoragePSQL {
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
