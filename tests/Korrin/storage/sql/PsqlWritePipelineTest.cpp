/*
 * Checks PsqlWritePipeline, first the rewriting of placeholders without a database, then writes
 * queued on a real connection. A Write holds the SQL, its positional values, its named values and
 * an optional callback told whether the write succeeded. The tests queue writes with addWrite()
 * and then read through column(), which sees the effect of all writes queued before it.
 */
#include "NodeTablesFixture.h"
#include "support/TraceCapture.h"

#include "sql/PsqlWritePipeline.h"

#include <atomic>

using namespace Korrin;

namespace {

using Write = PsqlWritePipeline::Write;

TEST(PsqlWritePipelinePrepare, PlaceholdersBecomeNumberedParametersOutsideQuotesAndCasts)
{
    // Numbers follow the first appearance in the text, not the order of the named values: :value
    // comes first and becomes $1 although :id is listed first. A repeated name shares its number,
    // as :lo does. Slice colons, "::" casts and quoted text stay untouched. A name without a value
    // gives empty SQL and no values.
    const struct {
        Write write;
        const char* sql;
        QVariantList values;
    } cases[] = {
        {{"UPDATE \"t\" SET \"c\" = :value WHERE id = :id", {}, {{":id", "n"}, {":value", 7}}, {}},
         "UPDATE \"t\" SET \"c\" = $1 WHERE id = $2",
         {7, "n"}},
        {{"UPDATE t SET c = c[1 : :lo] || c[:lo : 9]::text[] WHERE id = :id AND x = ':no' AND \"a:b\" = 1",
          {},
          {{":lo", 3}, {":id", "n"}},
          {}},
         "UPDATE t SET c = c[1 : $1] || c[$1 : 9]::text[] WHERE id = $2 AND x = ':no' AND \"a:b\" = 1",
         {3, "n"}},
        {{"INSERT INTO t (a,b) VALUES (?,?)", {1, "x"}, {}, {}}, "INSERT INTO t (a,b) VALUES ($1,$2)", {1, "x"}},
        {{"UPDATE t SET a = :missing", {}, {}, {}}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const PsqlWritePipeline::Prepared prepared = PsqlWritePipeline::prepare(c.write);
        EXPECT_EQ(prepared.sql, QByteArray(c.sql));
        EXPECT_EQ(prepared.values, c.values);
    }
}

class PsqlWritePipelineTest : public NodeTablesFixture {
protected:
    Write insert(const QString& id, const QVariant& count)
    {
        // The callback captures the fixture, so a test must wait for its queued writes before it
        // ends; the closing column() call does that.
        return {"INSERT INTO test_nodes (id, document_id, count, label) VALUES (?, 'doc', ?, ?)",
                {id, count, QStringLiteral("it's \"%1\"").arg(id)},
                {},
                [this](bool ok) { ++(ok ? stored : failed); }};
    }
    std::atomic<int> stored{0};
    std::atomic<int> failed{0};
};

TEST_F(PsqlWritePipelineTest, WritesAreStoredInOrderWithTheirValues)
{
    for (int i = 0; i < 50; ++i)
        connection->addWrite(insert(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), i));
    // The order shows in the result: (7 + 100) * 2 is 214, while the reverse order would give 7 *
    // 2 + 100 = 114.
    connection->addWrite({"UPDATE test_nodes SET count = count + 100 WHERE id = :id", {}, {{":id", "n07"}}, {}});
    connection->addWrite({"UPDATE test_nodes SET count = count * 2 WHERE id = :id", {}, {{":id", "n07"}}, {}});
    EXPECT_EQ(column("SELECT count(*) FROM test_nodes"), QStringList{"50"});
    EXPECT_EQ(column("SELECT count || ' ' || label FROM test_nodes WHERE id = 'n07'"), QStringList{"214 it's \"n07\""});
    EXPECT_EQ(stored.load(), 50);
}

TEST_F(PsqlWritePipelineTest, AFailedWriteIsLoggedAndTheOthersAreStored)
{
    TestSupport::TraceCapture trace;
    connection->addWrite(insert("a", 1));
    connection->addWrite(insert("b", QStringLiteral("not a number")));
    // This write has no callback, so two failures are logged but just one is counted.
    connection->addWrite({"UPDATE test_nodes SET no_such_column = 1", {}, {}, {}});
    connection->addWrite(insert("c", 3));
    EXPECT_EQ(column("SELECT id FROM test_nodes ORDER BY id"), (QStringList{"a", "c"}));
    EXPECT_EQ(stored.load(), 2);
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(trace.count("PsqlWritePipeline # Failed to execute SQL query"), 2) << trace.text().constData();
}

TEST_F(PsqlWritePipelineTest, WritesKeepTheirPlaceAmongOtherTasks)
{
    connection->addWrite(insert("a", 1));
    // Shared with the queued task, which fills it later. It is read after column() has returned,
    // when the task has run.
    auto seen = std::make_shared<QStringList>();
    connection->add([this, seen] {
        QSqlQuery query(connection->database());
        query.exec(QStringLiteral("SELECT id FROM test_nodes ORDER BY id"));
        while (query.next())
            seen->append(query.value(0).toString());
    });
    connection->addWrite(insert("b", 2));
    EXPECT_EQ(column("SELECT id FROM test_nodes ORDER BY id"), (QStringList{"a", "b"}));
    // The task saw "a" but not "b", so it ran between the two writes.
    EXPECT_EQ(*seen, QStringList{"a"});
}

} // namespace
