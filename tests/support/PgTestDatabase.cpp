/*
 * Creates a uniquely named PostgreSQL database for the lifetime of one object and runs a test's
 * statements on it. Creating and dropping go through a short-lived connection to the postgres
 * database, since a session cannot drop the database it is connected to. The test's own statements
 * share one connection, opened on first use under a name derived from the database's. A connection
 * that cannot be opened throws, while a failed statement in exec, column or scalar shows only in
 * the result.
 */
#include "support/PgTestDatabase.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace {

QString env(const char* name)
{
    return QString::fromUtf8(qgetenv(name));
}

QSqlDatabase openAs(const QString& connectionName, const QString& database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(env("BREVIA_TEST_PG_HOST"));
    db.setPort(env("BREVIA_TEST_PG_PORT").toInt());
    db.setUserName(env("BREVIA_TEST_PG_USER"));
    db.setPassword(env("BREVIA_TEST_PG_PASSWORD"));
    db.setDatabaseName(database);
    if (!db.open())
        throw std::runtime_error("PgTestDatabase: cannot open " + database.toStdString() + ": "
                                 + db.lastError().text().toStdString());
    return db;
}

// Runs one statement on the cluster's maintenance database.
void admin(const QString& sql)
{
    const QString name = QStringLiteral("PgTestAdmin");
    {
        // The inner block ends the query and the connection handle before removeDatabase runs; Qt
        // expects no handle or query of a connection to be in use when it is removed.
        QSqlDatabase db = openAs(name, QStringLiteral("postgres"));
        QSqlQuery query(db);
        if (!query.exec(sql))
            throw std::runtime_error("PgTestDatabase: " + sql.toStdString() + ": " + query.lastError().text().toStdString());
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

bool PgTestDatabase::available()
{
    return !qEnvironmentVariableIsEmpty("BREVIA_TEST_PG_HOST");
}

const char* PgTestDatabase::skipMessage()
{
    return "No PostgreSQL test cluster: run the tests as 'scripts/pg-cluster run ctest ...', or run "
           "'scripts/pg-cluster start <dir>' and '. <dir>/env' (sets BREVIA_TEST_PG_HOST, _PORT, _USER, "
           "_PASSWORD) before ctest and 'scripts/pg-cluster stop <dir>' afterwards";
}

// Process id 4711 and random number 42 give brevia_test_4711_0000002a: lower-case letters, digits
// and underscores, so the SQL can use the name unquoted.
PgTestDatabase::PgTestDatabase()
    : m_name(QStringLiteral("brevia_test_%1_%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))),
      m_checkConnection(QStringLiteral("PgTestCheck_") + m_name)
{
    // A test database is small: copying its files is quicker than writing every page of it to the log.
    admin(QStringLiteral("CREATE DATABASE %1 STRATEGY FILE_COPY").arg(m_name));
}

PgTestDatabase::~PgTestDatabase()
{
    if (QSqlDatabase::contains(m_checkConnection)) {
        // The false argument keeps Qt from reopening a closed connection just to close it again.
        QSqlDatabase::database(m_checkConnection, false).close();
        QSqlDatabase::removeDatabase(m_checkConnection);
    }
    // A destructor must not let the exception from admin escape, as that would end the program.
    try {
        // FORCE ends sessions still connected to the database, which would otherwise make the drop
        // fail.
        admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
    } catch (const std::exception&) {
        // A database left behind goes with the cluster.
    }
}

Korrin::SqlSettings PgTestDatabase::settings(const QString& schema) const
{
    Korrin::SqlSettings s;
    s.setSqlHost(env("BREVIA_TEST_PG_HOST"));
    s.setSqlPort(env("BREVIA_TEST_PG_PORT").toInt());
    s.setSqlUserName(env("BREVIA_TEST_PG_USER"));
    s.setSqlPassword(env("BREVIA_TEST_PG_PASSWORD"));
    s.setSqlDatabaseName(m_name);
    s.setSqlSchemaName(schema);
    return s;
}

QSqlDatabase PgTestDatabase::checkConnection()
{
    if (QSqlDatabase::contains(m_checkConnection))
        return QSqlDatabase::database(m_checkConnection);
    return openAs(m_checkConnection, m_name);
}

QSqlDatabase PgTestDatabase::openSession(const QString& connectionName) const
{
    return openAs(connectionName, m_name);
}

bool PgTestDatabase::exec(const QString& sql)
{
    QSqlQuery query(checkConnection());
    return query.exec(sql);
}

QStringList PgTestDatabase::column(const QString& sql)
{
    QSqlQuery query(checkConnection());
    QStringList values;
    if (!query.exec(sql))
        return values;
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

QVariant PgTestDatabase::scalar(const QString& sql)
{
    QSqlQuery query(checkConnection());
    // A failed statement and an empty result both give an invalid QVariant, which toInt turns into
    // 0.
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// The count is of sessions told to end; the server ends them asynchronously, so one may linger
// briefly after the return. The check connection survives because its own backend pid is left out.
int PgTestDatabase::terminateOtherConnections()
{
    // Client sessions only: an autovacuum worker busy in this database is listed with it too.
    return scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                                 "AND backend_type = 'client backend'"))
        .toInt();
}
