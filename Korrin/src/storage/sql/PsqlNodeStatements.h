#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

namespace Korrin {

// The SQL texts of the node tables. Table and column names come only from node type and attribute
// definitions and go in as quoted identifiers; ids, values and element indexes are bound, so one
// text serves every node and index of a table, column and case.
class PsqlNodeStatements {
public:
    // Placeholders: name, type, document id, host node id, id, then one per field, all positional.
    static QByteArray insertNode(const QByteArray& table, const QList<QByteArray>& fields);
    // ":value" host id, ":id".
    static QByteArray updateParent(const QByteArray& table);
    // ":id": deletes the node's rows and every row below it, in every node table, as one statement.
    static QByteArray deleteSubtree();
    // ":value", ":id".
    static QByteArray updateColumn(const QByteArray& table, const QByteArray& field);

    // A statement on one element of a stored array that equals the in-memory one before the
    // change, with the array subscripts it binds besides ":value" and ":id".
    struct ElementStatement {
        QByteArray sql;
        QList<QPair<QString, qint64>> subscripts;
    };
    // count: the element count after the insert, and before the erase.
    static ElementStatement insertElement(const QByteArray& table, const QByteArray& field, uint32_t index,
                                          uint32_t count);
    static ElementStatement changeElement(const QByteArray& table, const QByteArray& field, uint32_t index);
    static ElementStatement eraseElement(const QByteArray& table, const QByteArray& field, uint32_t index,
                                         uint32_t count);

    // "SELECT <fields>,id,name,host_node_id FROM <table> WHERE document_id = :id"; a field that is
    // empty is selected as the constant 1, keeping the positions of the others.
    static QByteArray selectNodes(const QByteArray& table, const QList<QByteArray>& fields);
    // The same columns of the rows of the document "$1" that the table and the tables inheriting
    // from it hold, except the rows of the tables named in "$2" (an array of quoted table names):
    // those were read through their own node types.
    static QByteArray selectNodesOutside(const QByteArray& table, const QList<QByteArray>& fields);
};

} // namespace Korrin
