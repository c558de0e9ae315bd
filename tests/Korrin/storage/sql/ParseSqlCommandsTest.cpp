/*
 * Checks how the text of a migration file is cut into SQL statements. A case holds the raw bytes
 * of a file and the statements expected from it; parse() feeds the bytes to
 * DBMigrationCore::parseSqlCommands through an in-memory device, and one parameterised test
 * compares the lists, order included. Together the cases fix the rules: a statement ends at a
 * semicolon that closes a line, comments and hash lines vanish, and runs of blanks shrink.
 */
#include "sql/DBMigrationCore.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <ostream>

using namespace Korrin;

namespace {

QStringList parse(const QByteArray& text)
{
    // QBuffer wants a pointer to a non-const byte array, so it gets a copy, which must outlive the
    // buffer.
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return DBMigrationCore::parseSqlCommands(buffer);
}

struct ParseCase {
    const char* name;
    QByteArray file;
    QStringList statements;
};

// Test names and listings show the case by its name.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseSqlCommands : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSqlCommands, SplitsTheFileIntoStatements)
{
    EXPECT_EQ(parse(GetParam().file), GetParam().statements);
}

const QString LF = QStringLiteral("\n");

// The case with the zero byte passes its length, since a plain C string would end there: 9 bytes
// up to the semicolon, 1 zero byte, 9 for " ignored" with its line break and 9 for the second
// statement make 28, so the last line has no line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSqlCommands,
    ::testing::Values(
        ParseCase{"CommentsHashLinesAndALoneSemicolon",
                  "CREATE TABLE t (a int); -- the table\n# not SQL\nINSERT INTO t VALUES (1)\n   ;\n",
                  {QStringLiteral("CREATE TABLE t (a int);"), QStringLiteral("INSERT INTO t VALUES (1)") + LF + ";"}},
        ParseCase{"SemicolonInsideAQuoteMidLineDoesNotSplit",
                  "INSERT INTO t VALUES ('a;b', \"c;d\");\n",
                  {QStringLiteral("INSERT INTO t VALUES ('a;b', \"c;d\");")}},
        ParseCase{"QuotesDoNotCarryOverALineEnd",
                  "INSERT INTO t VALUES ('first;\nsecond');\n",
                  {QStringLiteral("INSERT INTO t VALUES ('first;"), QStringLiteral("second');")}},
        ParseCase{"BlockCommentsAcrossLinesAndHashInsideThem",
                  "SELECT /* one\n# inside the comment\nstill */ 1;\n",
                  {QStringLiteral("SELECT") + LF + "1;"}},
        ParseCase{"DoubledQuoteKeepsTheLiteralOpen",
                  "SELECT 'it''s -- not a comment';\n",
                  {QStringLiteral("SELECT 'it''s -- not a comment';")}},
        ParseCase{"DashesAndSlashStarInsideQuotesStay",
                  "SELECT '/* x */', \"--y\";\n",
                  {QStringLiteral("SELECT '/* x */', \"--y\";")}},
        ParseCase{"LastStatementWithoutSemicolonIsKept", "SELECT 1;\nSELECT 2\n",
                  {QStringLiteral("SELECT 1;"), QStringLiteral("SELECT 2")}},
        ParseCase{"TwoStatementsOnOneLineStayOne", "SELECT 1; SELECT 2;\n",
                  {QStringLiteral("SELECT 1; SELECT 2;")}},
        ParseCase{"CarriageReturnsAndRunsOfBlanksAreSimplified", "  SELECT   'a  b'\r\n  FROM t ;\r\n",
                  {QStringLiteral("SELECT 'a b'") + LF + "FROM t ;"}},
        ParseCase{"ANulByteEndsTheLine", QByteArray("SELECT 1;\0 ignored\nSELECT 2;\n", 28),
                  {QStringLiteral("SELECT 1;"), QStringLiteral("SELECT 2;")}},
        ParseCase{"EmptyAndCommentOnlyFiles", "-- nothing\n\n/* nothing */\n", {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

} // namespace
