// A database whose audit table was made without the author index gains it when it is opened, with its rows.
#include "support/PgTestDatabase.h"
#include "SqlTestSupport.h"

#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlSettings.h"
#include "sql/SqliteConnection.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

// The versions at which the old databases stop. PostgreSQL and SQLite have migration lists of
// their own, so the two numbers are unrelated; each has to lie after the audit table is made and
// before the step that adds the index.
constexpr int kPsqlAuditVersion = 22;
constexpr int kSqliteAuditVersion = 7;
// The statements that make a database as it was before the index, in a schema or none.
QString dropIndex(const QString& schema = {})
{
    // The schema brings its own trailing dot, as in "qv_brevia.", so an empty one leaves a plain
    // name. Without IF EXISTS the statement fails when the index is not there.
    return QStringLiteral("DROP INDEX %1audit_logs_user_id_idx").arg(schema);
}
QString insertRow(const QString& schema = {})
{
    return QStringLiteral("INSERT INTO %1audit_logs (target_type, target_id, user_id, action, details) "
                          "VALUES ('user', '1001', 1001, 'login', '{}')")
        .arg(schema);
}

TEST(AuditLogIndexMigration, APostgresDatabaseWithoutTheIndexGainsItAndKeepsItsRows)
{
    REQUIRE_POSTGRES();
    PgTestDatabase db;
    Ferrow::TemporaryDir assets;
    const auto full = coreServerMigrationsPsql(assets.path());
    {
        // The scope ends this connection before the table is changed and the database opened
        // again.
        PsqlConnection old;
        ASSERT_TRUE(old.init(db.settings(), {truncated(*full, kPsqlAuditVersion)}));
    }
    // The table as it was made before it had the index.
    ASSERT_TRUE(db.exec(dropIndex(QStringLiteral("qv_brevia."))));
    ASSERT_TRUE(db.exec(insertRow(QStringLiteral("qv_brevia."))));
    // Looks for the column list and not the index name, so a second index on user_id under another
    // name would be counted too.
    const QString indexes = QStringLiteral("SELECT indexdef FROM pg_indexes WHERE schemaname = 'qv_brevia' AND "
                                           "tablename = 'audit_logs' AND indexdef LIKE '%(user_id)%'");
    ASSERT_TRUE(db.column(indexes).isEmpty());
    // The first pass runs the missing step; the second opens a database that is already up to date
    // and must still find one index and one row.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        PsqlConnection upgraded;
        ASSERT_TRUE(upgraded.init(db.settings(), {coreServerMigrationsPsql(assets.path())}));
        EXPECT_EQ(1, db.column(indexes).size());
        EXPECT_EQ(QStringList{QStringLiteral("1001")},
                  db.column(QStringLiteral("SELECT target_id FROM qv_brevia.audit_logs")));
    }
    // A database made with the index passes the step without a second one.
    {
        PsqlConnection fresh;
        // A schema of its own keeps this database apart from the upgraded one, so the query below
        // has to name "fresh" as well.
        ASSERT_TRUE(fresh.init(db.settings(QStringLiteral("fresh")), {coreServerMigrationsPsql(assets.path())}));
    }
    EXPECT_EQ(1, db.column(QStringLiteral("SELECT indexdef FROM pg_indexes WHERE schemaname = 'fresh' AND "
                                          "tablename = 'audit_logs' AND indexdef LIKE '%(user_id)%'"))
                     .size());
}

// The statements of the test itself on the SQLite file, on a connection of their own.
QStringList sqliteColumn(const QString& path, const QString& sql)
{
    // Stays empty when the open or the statement fails, as well as for a statement without rows,
    // so the drop and the insert are confirmed by the queries that follow them.
    QStringList values;
    {
        // Both the database and the query object have to be gone before removeDatabase(), or Qt
        // reports the connection as still in use; hence the inner scope. The removal frees the
        // fixed name for the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("audit-migration"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next())
                    values.append(query.value(0).toString());
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("audit-migration"));
    return values;
}

TEST(AuditLogIndexMigration, ASqliteDatabaseWithoutTheIndexGainsItAndKeepsItsRows)
{
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("users.db"));
    {
        SqliteConnection old(path);
        ASSERT_TRUE(old.init(SqlSettings(), {truncated(*coreServerMigrationsSqlite(), kSqliteAuditVersion)}));
    }
    sqliteColumn(path, dropIndex());
    sqliteColumn(path, insertRow());
    const QString indexes = QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND "
                                           "tbl_name = 'audit_logs' AND sql LIKE '%(user_id)%'");
    ASSERT_TRUE(sqliteColumn(path, indexes).isEmpty());
    // Shows that the insert went through, so the same check after the upgrade proves that the row
    // was kept.
    ASSERT_EQ(QStringList{QStringLiteral("1001")}, sqliteColumn(path, QStringLiteral("SELECT target_id FROM audit_logs")));
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        {
            // Closed before the checks, which read the file through their own connection.
            SqliteConnection upgraded(path);
            ASSERT_TRUE(upgraded.init(SqlSettings(), {coreServerMigrationsSqlite()}));
        }
        EXPECT_EQ(1, sqliteColumn(path, indexes).size());
        EXPECT_EQ(QStringList{QStringLiteral("1001")},
                  sqliteColumn(path, QStringLiteral("SELECT target_id FROM audit_logs")));
    }
}

} // namespace
