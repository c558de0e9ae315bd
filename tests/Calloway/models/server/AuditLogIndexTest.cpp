// The audit log's pages filtered by author read through an index on user_id, in both stores.
#include "ServerModelsFixture.h"

#include "sql/SqlSettings.h"
#include "ferrow/TemporaryDir.h"
#include "sql/SqliteConnection.h"
#include "storage/sql/CoreMigrations.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace CallowayServerModelsTest {

namespace {

// Being a server fixture, this one starts its tests on the store that store() names; the SQLite
// test below needs no server and is a plain TEST.
class AuditLogPostgresTest : public ServerModelsTest {
protected:
    TestSupport::CallowayTestServer::Store store() const override
    {
        return TestSupport::CallowayTestServer::Store::Postgres;
    }
};

} // namespace

TEST_F(AuditLogPostgresTest, TheAuthorFilterHasAnIndex)
{
    ASSERT_TRUE(server->database());
    // Each indexdef is the whole CREATE INDEX statement, so the text "(user_id)" matches an index
    // on that column alone; one on (user_id, id) would not count.
    const QStringList definitions =
        server->database()->column(QStringLiteral("SELECT indexdef FROM pg_indexes WHERE tablename = 'audit_logs'"));
    EXPECT_TRUE(definitions.filter(QStringLiteral("(user_id)")).size() == 1) << definitions.join('\n').toStdString();
}

TEST(AuditLogSqlite, TheAuthorFilterHasAnIndex)
{
    Ferrow::TemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("users.db"));
    {
        // The block destroys the migrating connection before the same file is opened a second
        // time.
        Korrin::SqliteConnection connection(path);
        ASSERT_TRUE(connection.init(Korrin::SqlSettings(), {Korrin::coreServerMigrationsSqlite()}));
    }
    QStringList definitions;
    {
        // The handle and the query must both be gone before removeDatabase, which Qt requires of a
        // connection no longer in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("audit-index"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND "
                                              "tbl_name = 'audit_logs'")));
        while (query.next())
            definitions.append(query.value(0).toString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("audit-index"));
    EXPECT_TRUE(definitions.filter(QStringLiteral("(user_id)")).size() == 1) << definitions.join('\n').toStdString();
}

} // namespace CallowayServerModelsTest
