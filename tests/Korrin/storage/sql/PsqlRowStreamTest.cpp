/*
 * Checks PsqlRowStream, which reads the result of a statement row by row on the same session that
 * the Qt driver uses. A caller loops on next() and then asks ok(), because next() returns false
 * both at the end and on a failure. The tests cover cell texts, NULLs and type ids, errors before
 * and in the middle of a result, and results that either side abandons half read. Afterwards
 * driverStillWorks() runs a plain driver query to prove the session is still usable.
 */
#include "NodeTablesFixture.h"

#include "support/TraceCapture.h"

#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlRowStream.h"

#include <QSqlQuery>

#include <string>
#include <vector>

using namespace Korrin;

namespace {

class PsqlRowStreamTest : public NodeTablesFixture {
protected:
    // Every row of the statement, cells joined by "|" ("<null>" for NULL), and whether it ended well.
    std::pair<QStringList, bool> rowsOf(const QByteArray& sql, const std::vector<QByteArray>& parameters = {})
    {
        return onWorker(*connection, [&] {
            PsqlRowStream rows(*connection, sql, parameters, "PsqlRowStreamTest");
            QStringList lines;
            while (rows.next()) {
                QStringList cells;
                // NULL is tested first and gets its own marker, so it cannot be mistaken for an
                // empty text.
                for (int i = 0; i < rows.columns(); ++i)
                    cells.append(rows.isNull(i) ? QStringLiteral("<null>")
                                                : QString::fromUtf8(rows.text(i).data(), int(rows.text(i).size())));
                lines.append(cells.join(QLatin1Char('|')));
            }
            // Read after the loop has ended, when a failure in a later row is known as well.
            return std::make_pair(lines, rows.ok());
        });
    }

    // The driver's own statements still run on the session.
    bool driverStillWorks()
    {
        return column("SELECT 'driver'") == QStringList{"driver"};
    }
};

TEST_F(PsqlRowStreamTest, RowsComeOneByOneWithTheirTextsNullsParametersAndTypes)
{
    // The bound text "3" is cast to int and cuts the ten generated rows to three. The null
    // QByteArray arrives as SQL NULL, which the last cell shows.
    const auto [rows, ok] = rowsOf("SELECT i, 'x' || i, NULL::text, ROW(i, 0.5)::vector2f, $2::text "
                                   "FROM generate_series(1, 10) i WHERE i <= CAST($1 AS int)",
                                   {"3", QByteArray()});
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows, (QStringList{"1|x1|<null>|(1,0.5)|<null>", "2|x2|<null>|(2,0.5)|<null>",
                                 "3|x3|<null>|(3,0.5)|<null>"}));
    const std::vector<uint32_t> types = onWorker(*connection, [&] {
        PsqlRowStream stream(*connection, "SELECT 1, 'a'::text, true, 0.5::real, 'x'::asset", {}, "PsqlRowStreamTest");
        std::vector<uint32_t> found;
        if (stream.next())
            for (int i = 0; i < stream.columns(); ++i)
                found.push_back(stream.columnType(i));
        return found;
    });
    // int4, text, bool, float4; a domain reports its base type.
    EXPECT_EQ(types, (std::vector<uint32_t>{23, 25, 16, 700, 25}));
}

TEST_F(PsqlRowStreamTest, AFailureBeforeOrAfterSomeRowsIsLoggedAndTheSessionStaysUsable)
{
    // The division yields 10/2 = 5 and 10/1 = 10, then divides by zero at i = 3. Two rows are
    // therefore delivered before the failure, and they must be kept.
    const struct {
        const char* sql;
        QStringList rowsBefore;
    } cases[] = {
        {"SELECT id FROM no_such_table", {}},
        {"SELECT 10 / (3 - i) FROM generate_series(1, 5) i", {"5", "10"}},
        {"SELEKT 1", {}},
    };
    for (const auto& c : cases) {
        TestSupport::TraceCapture trace;
        const auto [rows, ok] = rowsOf(c.sql);
        EXPECT_FALSE(ok) << c.sql;
        EXPECT_EQ(rows, c.rowsBefore) << c.sql;
        const QByteArray logged = "PsqlRowStreamTest # Failed to execute SQL query '" + QByteArray(c.sql) + "'";
        EXPECT_NE(trace.text().indexOf(logged), -1) << trace.text().constData();
        EXPECT_TRUE(driverStillWorks()) << c.sql;
    }
}

TEST_F(PsqlRowStreamTest, AResultLeftUnreadOnEitherSideDoesNotBlockTheOther)
{
    // The driver's query has read one of its 1000 rows and still holds the rest when the stream
    // starts.
    const bool streamAfterDriver = onWorker(*connection, [&] {
        // A forward-only statement of the driver read only in part, then a stream.
        QSqlQuery* query = connection->queries().query("SELECT i FROM generate_series(1, 1000) i");
        if (!query->exec() || !query->next())
            return false;
        PsqlRowStream rows(*connection, "SELECT 'stream'", {}, "PsqlRowStreamTest");
        return rows.next() && rows.text(0) == "stream" && !rows.next() && rows.ok();
    });
    EXPECT_TRUE(streamAfterDriver);
    // The stream goes out of scope after the first of 100000 rows, so its destruction has to leave
    // the session ready for the next statement.
    const bool leftEarly = onWorker(*connection, [&] {
        PsqlRowStream rows(*connection, "SELECT i FROM generate_series(1, 100000) i", {}, "PsqlRowStreamTest");
        return rows.next() && rows.text(0) == "1";
    });
    EXPECT_TRUE(leftEarly);
    EXPECT_TRUE(driverStillWorks());
    EXPECT_EQ(rowsOf("SELECT 'next'").first, QStringList{"next"});
}

} // namespace
