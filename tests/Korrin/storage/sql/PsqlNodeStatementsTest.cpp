/*
 * Checks the SQL text that PsqlNodeStatements builds for node rows by running it on real
 * PostgreSQL tables and reading back what they hold. Updates go through run(), which takes the
 * query from the connection's statement cache and binds by placeholder name, while runElement()
 * adds the numbered subscripts an array statement carries. Array tests keep a QStringList model
 * beside the stored column and compare the two after each statement. The selection tests rely on
 * table inheritance: a query on a parent table also returns the rows of the tables that inherit
 * it.
 */
#include "sql/SqlTableNames.h"
#include "NodeTablesFixture.h"

#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlArrayText.h"
#include "storage/sql/PsqlNodeStatements.h"
#include "sql/PsqlRowStream.h"
#include "sql/SqlHelpers.h"

#include <functional>

using namespace Korrin;

namespace {

const QByteArray kColors = SqlTableNames::toDbFieldName("colors");

class PsqlNodeStatementsTest : public NodeTablesFixture {
protected:
    // Runs a cached statement with its values bound by name.
    bool run(const QByteArray& sql, const QList<QPair<QString, QVariant>>& values)
    {
        // The lambda captures by reference, which holds because onWorker hands back the lambda's
        // result and so has finished with it by then.
        return onWorker(*connection, [&] {
            QSqlQuery* query = connection->queries().query(sql);
            for (const auto& [name, value] : values)
                query->bindValue(name, value);
            return execSql(*query, "PsqlNodeStatementsTest", __LINE__, "run");
        });
    }

    bool runElement(const PsqlNodeStatements::ElementStatement& statement, const QVariant& value)
    {
        // The row is fixed: a test that uses this helper must first add a node with the id "n" to
        // test_child_nodes.
        QList<QPair<QString, QVariant>> values{{":id", "n"}};
        // An invalid QVariant means the statement has no :value placeholder, as for an erase. A
        // typed null is still valid and would be bound as NULL.
        if (value.isValid())
            values.append({":value", value});
        for (const auto& [name, number] : statement.subscripts)
            values.append({name, number});
        return run(statement.sql, values);
    }

    QStringList storedColors()
    {
        // A text that cannot be parsed and a missing row each give their own marker, so neither
        // can pass for an empty array.
        const QStringList text = column("SELECT colors::text FROM test_child_nodes WHERE id = 'n'");
        return text.size() == 1 ? PsqlArrayText::elements(text.front(), false).value_or(QStringList{"<bad>"})
                                : QStringList{"<no row>"};
    }

    static QString color(int i) { return QStringLiteral("(%1,0,0,1)").arg(i); }
};

TEST_F(PsqlNodeStatementsTest, AnInsertStoresTheFixedColumnsAndTheListedFields)
{
    // Names passed through toDbFieldName arrive already quoted, whereas the table name is quoted
    // by insertNode. Without listed fields just the five fixed columns remain.
    const QByteArray sql = PsqlNodeStatements::insertNode(
        "test_nodes", {SqlTableNames::toDbFieldName("label"), SqlTableNames::toDbFieldName("position")});
    EXPECT_EQ(sql, "INSERT INTO \"test_nodes\" (name,type,document_id,host_node_id,id,\"label\",\"position\") VALUES "
                   "(?,?,?,?,?,?,?)");
    EXPECT_EQ(PsqlNodeStatements::insertNode("nodes", {}),
              "INSERT INTO \"nodes\" (name,type,document_id,host_node_id,id) VALUES (?,?,?,?,?)");
    // Holds a closing quote, a comment mark and double quotes, so it comes back unchanged only if
    // it is bound and never spliced into the SQL.
    const QString tricky = QStringLiteral("x'); DROP TABLE nodes; -- \"quoted\"");
    ASSERT_TRUE(onWorker(*connection, [&] {
        QSqlQuery* query = connection->queries().query(sql);
        // Positional binding: the values must follow the column order of the statement, which puts
        // id fifth, after host_node_id. The typed null in fourth place is stored as NULL.
        for (const QVariant& v : QVariantList{tricky, "test_node", "doc", QVariant(QVariant::String), "n1", tricky,
                                              "(0.1,2.5)"})
            query->addBindValue(v);
        return execSql(*query, "PsqlNodeStatementsTest", __LINE__, "insert");
    }));
    // concat_ws skips NULL arguments, so coalesce is needed to keep the host's place visible in
    // the joined text.
    EXPECT_EQ(column("SELECT concat_ws('|', name, type, document_id, coalesce(host_node_id, '<null>'), id, label, "
                     "position::text) FROM test_nodes"),
              QStringList{tricky + "|test_node|doc|<null>|n1|" + tricky + "|(0.1,2.5)"});
}

TEST_F(PsqlNodeStatementsTest, ColumnAndParentUpdatesBindTheirValues)
{
    ASSERT_TRUE(addNode("test_nodes", "n", "old"));
    EXPECT_TRUE(run(PsqlNodeStatements::updateParent("test_nodes"), {{":value", "new"}, {":id", "n"}}));
    EXPECT_TRUE(run(PsqlNodeStatements::updateColumn("test_nodes", SqlTableNames::toDbFieldName("count")),
                    {{":value", 7}, {":id", "n"}}));
    // A null string must clear the column to NULL, not store an empty text.
    EXPECT_TRUE(run(PsqlNodeStatements::updateColumn("test_nodes", SqlTableNames::toDbFieldName("label")),
                    {{":value", QVariant(QVariant::String)}, {":id", "n"}}));
    EXPECT_EQ(column("SELECT concat_ws('|', host_node_id, count, coalesce(label, '<null>')) FROM test_nodes"),
              QStringList{"new|7|<null>"});
}

TEST_F(PsqlNodeStatementsTest, ElementStatementsKeepTheStoredArrayEqualToTheChangedOne)
{
    enum Op { Insert, Change, Erase };
    // The number of elements before the operation and a zero-based index. The cases cover an empty
    // array, a single element, and the front, middle and end of longer ones, since an end position
    // may need a different statement from an inner one.
    const struct {
        int before;
        Op op;
        uint32_t index;
    } cases[] = {
        {0, Insert, 0}, {1, Insert, 0}, {1, Insert, 1}, {4, Insert, 2}, {4, Insert, 4}, {3, Insert, 1},
        {1, Change, 0}, {4, Change, 3}, {1, Erase, 0},  {4, Erase, 0},  {4, Erase, 3},  {4, Erase, 1},
        {3, Erase, 1},
    };
    ASSERT_TRUE(addNode("test_child_nodes", "n", ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << " op " << c.op << " index " << c.index);
        QStringList model;
        for (int i = 0; i < c.before; ++i)
            model.append(color(i));
        // All cases share one row, so each first overwrites the whole array. Otherwise a wrong
        // result would carry over into the next case.
        ASSERT_TRUE(run(PsqlNodeStatements::updateColumn("test_child_nodes", kColors),
                        {{":value", PsqlArrayText::literal(model)}, {":id", "n"}}));
        ASSERT_EQ(storedColors(), model);
        // Starts at 100 so that the new element differs from the existing ones: index 2 gives
        // (102,0,0,1), while the model holds 0 to 3 at most.
        const QString value = color(100 + c.index);
        PsqlNodeStatements::ElementStatement statement;
        if (c.op == Insert) {
            model.insert(c.index, value);
            // The size passed is the one after the insert, so the model changes first. Inserting
            // at 2 into four elements passes index 2 and size 5.
            statement = PsqlNodeStatements::insertElement("test_child_nodes", kColors, c.index, uint32_t(model.size()));
        } else if (c.op == Change) {
            model[c.index] = value;
            statement = PsqlNodeStatements::changeElement("test_child_nodes", kColors, c.index);
        } else {
            // Here the size is the one before the removal, so the model changes afterwards.
            // Erasing the last of four passes index 3 and size 4.
            statement = PsqlNodeStatements::eraseElement("test_child_nodes", kColors, c.index, uint32_t(model.size()));
            model.removeAt(c.index);
        }
        EXPECT_TRUE(runElement(statement, c.op == Erase ? QVariant() : QVariant(value)));
        EXPECT_EQ(storedColors(), model);
    }
}

TEST_F(PsqlNodeStatementsTest, AnInsertIntoANullArrayGivesOneElement)
{
    // No array literal is written first, unlike the case above with zero elements, which starts
    // from an empty array.
    ASSERT_TRUE(addNode("test_child_nodes", "n", ""));
    EXPECT_TRUE(runElement(PsqlNodeStatements::insertElement("test_child_nodes", kColors, 0, 1), color(1)));
    EXPECT_EQ(storedColors(), QStringList{color(1)});
}

TEST_F(PsqlNodeStatementsTest, ElementIndexesAreBoundSoEveryIndexSharesOneStatement)
{
    using S = PsqlNodeStatements;
    // The cache is asked by SQL text, so an index written into the text would need a new prepared
    // statement for each position.
    EXPECT_EQ(S::insertElement("t", "\"c\"", 2, 5).sql, S::insertElement("t", "\"c\"", 7, 50).sql);
    EXPECT_EQ(S::changeElement("t", "\"c\"", 0).sql, S::changeElement("t", "\"c\"", 9).sql);
    EXPECT_EQ(S::eraseElement("t", "\"c\"", 1, 4).sql, S::eraseElement("t", "\"c\"", 30, 400).sql);
    // Both calls erase the last element, 3 of 4 and 9 of 10. They are compared with each other and
    // not with the inner erases above, whose text may differ.
    EXPECT_EQ(S::eraseElement("t", "\"c\"", 3, 4).sql, S::eraseElement("t", "\"c\"", 9, 10).sql);
}

TEST_F(PsqlNodeStatementsTest, TheNodeSelectionKeepsPositionsForFieldsNotRead)
{
    ASSERT_TRUE(addNode("test_child_nodes", "n", "h"));
    ASSERT_TRUE(exec("UPDATE test_child_nodes SET label = 'L', count = 3"));
    // The empty name stands for a field that is not read. It becomes the constant 1, so count
    // stays at position 2 and id at position 3. The row itself lives in the child table and is
    // reached through its parent.
    const QByteArray sql = PsqlNodeStatements::selectNodes(
        "test_nodes", {SqlTableNames::toDbFieldName("label"), {}, SqlTableNames::toDbFieldName("count")});
    EXPECT_EQ(sql, "SELECT \"label\",1,\"count\",id,name,host_node_id FROM \"test_nodes\" WHERE document_id = :id");
    const QStringList row = onWorker(*connection, [&] {
        QSqlQuery* query = connection->queries().query(sql);
        query->bindValue(QStringLiteral(":id"), QStringLiteral("doc"));
        QStringList values;
        if (execSql(*query, "PsqlNodeStatementsTest", __LINE__, "select") && query->next())
            for (int i = 0; i < 6; ++i)
                values.append(query->value(i).toString());
        // The query belongs to the cache and outlives this lambda, so its result is released here.
        query->finish();
        return values;
    });
    EXPECT_EQ(row, (QStringList{"L", "1", "3", "n", "n", "h"}));
}

TEST_F(PsqlNodeStatementsTest, TheSelectionOutsideTheTablesReadLeavesOutOnlyTheirRows)
{
    // A parent table, a child table read before it, another table inheriting it, another document.
    ASSERT_TRUE(exec("CREATE TABLE extra_test_nodes () INHERITS (test_nodes)"));
    ASSERT_TRUE(addNode("test_nodes", "p", ""));
    ASSERT_TRUE(addNode("test_child_nodes", "c", "p"));
    ASSERT_TRUE(addNode("extra_test_nodes", "e", "p"));
    ASSERT_TRUE(addNode("test_nodes", "o", "", "other"));
    const QByteArray sql =
        PsqlNodeStatements::selectNodesOutside("test_nodes", {SqlTableNames::toDbFieldName("label")});
    // tableoid names the table a row is really stored in, which tells inherited rows from the
    // parent's own.
    EXPECT_EQ(sql, "SELECT \"label\",id,name,host_node_id FROM \"test_nodes\" WHERE document_id = $1 AND tableoid <> "
                   "ALL(CAST($2 AS regclass[]))");
    const auto ids = [&](const QStringList& tablesRead) {
        return onWorker(*connection, [&] {
            PsqlRowStream rows(*connection, sql, {"doc", PsqlArrayText::literal(tablesRead).toUtf8()}, "test");
            QStringList found;
            // Column 0 is the label, so the id is column 1.
            while (rows.next())
                found.append(QString::fromUtf8(rows.text(1).data(), int(rows.text(1).size())));
            // The statement has no ORDER BY, so the order of the rows is not defined.
            found.sort();
            return rows.ok() ? found : QStringList{"<failed>"};
        });
    };
    // With an empty array "<> ALL" is true for every row, so just the row of the other document is
    // left out.
    EXPECT_EQ(ids({}), (QStringList{"c", "e", "p"}));
    // The array elements are cast to regclass, which reads them as SQL identifiers, hence
    // sqlIdentifier.
    EXPECT_EQ(ids({sqlIdentifier("test_child_nodes")}), (QStringList{"e", "p"}));
    EXPECT_EQ(ids({sqlIdentifier("test_child_nodes"), sqlIdentifier("extra_test_nodes")}), QStringList{"p"});
}

} // namespace
