/*
 * Keeps one PostgreSQL session fit for the document store: it sets up the login, readies the
 * schema and carries writes over a lost session. Start-up runs initDb and then prepare; after a
 * loss, restoreSession sets the new session up and awaitServerLock waits while another server
 * holds the schema's lock. Queued writes gather in m_openWrites under m_writeMutex until a worker
 * task takes them, while runStoreWrite runs a write directly and repeats it when the session ended
 * under it. Both ways add what was not stored to the same count of failed writes.
 */
#include "sql/PsqlConnection.h"

#include "ferrow/Sleep.h"
#include "ferrow/Trace.h"
#include "sql/SqlHelpers.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace Korrin {

namespace {

// Writes of one round trip at most; a longer run of writes is sent in several.
constexpr size_t kMaxPipelinedWrites = 1000;

const char* const kSelectTables = "SELECT tablename FROM pg_catalog.pg_tables where schemaname = :schema";

// The advisory lock's first key; the second is the hash of the schema's name, so that servers on
// different schemas of one database do not exclude each other.
constexpr int kServerLockSpace = 0x51564252;

} // namespace

PsqlConnection::PsqlConnection() = default;

PsqlConnection::~PsqlConnection()
{
    // Queued tasks may still call this object's overrides; they end before its members go.
    stop();
}

void PsqlConnection::setRequiredTables(const QStringList& tables)
{
    m_requiredTables = tables;
}

void PsqlConnection::setNodeIndexesToTables(const QStringList& tables)
{
    m_nodeIndexTables = tables;
}

void PsqlConnection::addWrite(PsqlWritePipeline::Write write)
{
    std::vector<PsqlWritePipeline::Write> writes;
    writes.push_back(std::move(write));
    addWrites(std::move(writes));
}

// The lot in m_openWrites grows until the worker takes it, so a burst of calls becomes one task.
// With 990 writes waiting, 10 more join them (1000), while 20 more (1010) start a new lot. An
// operation of 1500 writes is over the limit by itself and gets a lot of its own.
void PsqlConnection::addWrites(std::vector<PsqlWritePipeline::Write> writes)
{
    if (writes.empty())
        return;
    // withNext ties a write to the one after it: three writes get true, true, false. The last must
    // be false, or the operation would be tied to whatever is appended behind it in the same lot.
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        writes[i].withNext = true;
    writes.back().withNext = false;
    Ferrow::MutexLocker lock(m_writeMutex);
    // One operation is never split between two lots, however many rows it writes.
    if (m_openWrites && m_openWrites->taskNumber == tasksAdded()
        && m_openWrites->writes.size() + writes.size() <= std::max(kMaxPipelinedWrites, writes.size())) {
        std::move(writes.begin(), writes.end(), std::back_inserter(m_openWrites->writes));
        return;
    }
    auto batch = std::make_shared<WriteBatch>();
    batch->writes = std::move(writes);
    m_openWrites = batch;
    // Queued while m_writeMutex is held: the worker needs the same mutex to take the lot, so it
    // cannot do so before taskNumber is set below.
    add([this, batch] {
        std::vector<PsqlWritePipeline::Write> taken;
        {
            Ferrow::MutexLocker lockTaken(m_writeMutex);
            // A newer lot may have replaced this one by now, and that one must stay open for more
            // writes.
            if (m_openWrites == batch)
                m_openWrites.reset();
            // Emptied under the mutex but run outside it, so that threads queueing writes do not
            // wait for the database.
            taken.swap(batch->writes);
        }
        const std::vector<bool> stored = PsqlWritePipeline::run(*this, taken);
        countFailedWrites(uint64_t(std::count(stored.begin(), stored.end(), false)));
    });
    // Read after add, so that this lot's own task is counted. A task added later raises
    // tasksAdded(), which closes the lot: writes queued after that task must not run before it.
    batch->taskNumber = tasksAdded();
}

// The callable can run several times, from its start each time, so it must not use up the data it
// stores.
bool PsqlConnection::runStoreWrite(const std::function<bool()>& write)
{
    for (;;) {
        if (!awaitStoreSession())
            break;
        if (write())
            return true;
        // Refused by a server that is still there: logged where it failed; trying again would not help.
        if (!sessionEnded())
            break;
    }
    // Without a lost session the loop ended on a refusal, which is already logged; only a wait cut
    // short by a stop needs its own message.
    if (sessionLost(false))
        Ferrow::Trace::error("PsqlConnection # A write of the document store was not stored: the connection stops "
                             "while the database is unreachable");
    countFailedWrites(1);
    return false;
}

bool PsqlConnection::awaitStoreSession()
{
    // The usual case, answered from local state without a round trip to the server.
    if (!sessionLost(false) && !m_serverLockLost)
        return true;
    m_storeWritesWaiting.store(true, std::memory_order_release);
    // The session comes first, because the lock can only be asked for in a live one.
    const bool back = awaitSession() && awaitServerLock();
    // A stop ends the wait with the writes unstored: they stay counted as waiting.
    if (back)
        m_storeWritesWaiting.store(false, std::memory_order_release);
    return back;
}

bool PsqlConnection::sessionEnded()
{
    // The cheap check goes first; the round trip below is made only when the connection still
    // looks open.
    if (sessionLost(true))
        return true;
    const QVariant handle = database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return false;
    // The variant holds the pointer itself, so constData() gives the address of a PGconn*, which
    // is read once to get the connection.
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    // What the driver left unread of a forward-only statement goes first.
    while (PGresult* pending = PQgetResult(connection))
        PQclear(pending);
    // The result of the empty statement does not matter. Sending it makes libpq notice a closed
    // connection, which then shows in the status.
    PQclear(PQexec(connection, ""));
    return PQstatus(connection) == CONNECTION_BAD;
}

bool PsqlConnection::inTransaction(const std::function<bool()>& work, const char* label)
{
    QSqlDatabase& db = database();
    if (!db.transaction()) {
        Ferrow::Trace::error("DocumentStoragePSQL::%s # Cannot begin transaction: \"%s\"", label,
                             sqlLogLine(db.lastError().text()).constData());
        return false;
    }
    // Both a false from work and a failed commit go on to the rollback, so the connection does not
    // stay inside a transaction.
    if (work()) {
        if (db.commit())
            return true;
        Ferrow::Trace::error("DocumentStoragePSQL::%s # Cannot commit transaction: \"%s\"", label,
                             sqlLogLine(db.lastError().text()).constData());
    }
    db.rollback();
    return false;
}

bool PsqlConnection::addPostgreSQLLibraryToPath(const QString& directory)
{
    Q_UNUSED(directory);
    return true;
}

// Only describes the connection. Empty names and a zero port are not set, which leaves them to the
// driver's defaults; an empty schema name becomes "public", so that the lock and the search path
// have a name to work with.
QSqlDatabase PsqlConnection::initDb(const SqlSettings& settings)
{
    if (!addPostgreSQLLibraryToPath(settings.postgreSQLPath()))
        return QSqlDatabase();
    m_schema = settings.sqlSchemaName();
    if (m_schema.isEmpty())
        m_schema = QStringLiteral("public");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), newConnectionName());
    db.setUserName(unsharedCopy(settings.sqlUserName()));
    db.setPassword(unsharedCopy(settings.sqlPassword()));
    if (!settings.sqlDatabaseName().isEmpty())
        db.setDatabaseName(unsharedCopy(settings.sqlDatabaseName()));
    if (!settings.sqlHost().isEmpty())
        db.setHostName(unsharedCopy(settings.sqlHost()));
    if (settings.sqlPort() != 0)
        db.setPort(settings.sqlPort());
    return db;
}

// pg_try_advisory_lock answers at once instead of waiting, and the lock belongs to the session
// rather than to a transaction, so a rollback does not release it. A query that fails is logged
// even when quiet is set; quiet only silences the case of a lock held elsewhere.
bool PsqlConnection::takeServerLock(bool quiet)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(:space, hashtext(:schema))"));
    query.bindValue(QStringLiteral(":space"), kServerLockSpace);
    query.bindValue(QStringLiteral(":schema"), m_schema);
    if (!query.exec() || !query.next()) {
        Ferrow::Trace::error("PsqlConnection # Could not take the server lock of schema \"%s\" of database \"%s\": %s",
                             m_schema.toUtf8().constData(), database().databaseName().toUtf8().constData(),
                             sqlLogLine(query.lastError().text()).constData());
        return false;
    }
    if (!query.value(0).toBool()) {
        if (quiet)
            return false;
        Ferrow::Trace::error("PsqlConnection # Another server is running on schema \"%s\" of database \"%s\" (it "
                             "holds the server lock of that schema); a second server may not use the same tables",
                             m_schema.toUtf8().constData(), database().databaseName().toUtf8().constData());
        setProgressMessage(QStringLiteral("Another server uses the database"));
        return false;
    }
    return true;
}

// The order matters. The lock comes before any change to the schema, and the search path before
// the migrations, whose unqualified names depend on it. Tables and columns are checked once the
// migrations have had their chance to create them, and the indexes need those tables.
bool PsqlConnection::prepare(const MigrationLists& lists)
{
    if (m_holdsServerLock && !takeServerLock())
        return false;
    prepareSchema();
    setTimeZoneToUTC();
    if (!migrateDB(lists))
        return false;
    if (!verifyThatRequiredTablesExist())
        return false;
    if (!verifyRequiredColumns(strictSchemaVerification))
        return false;
    addNodeIndexesToTables();
    // Commits now return before their log records reach the disk: faster, but a crash of the
    // database server can lose the latest ones. Set last, so the migrations above still run with
    // the server's configured mode.
    run(QStringLiteral("SET synchronous_commit = off"));
    return true;
}

// Without probe this only reads the status libpq last recorded, so a connection that broke while
// idle can still count as open. A handle of another type than PGconn* cannot be judged here and
// counts as not lost.
bool PsqlConnection::sessionLost(bool probe)
{
    QSqlDatabase& db = database();
    if (!db.isOpen())
        return true;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return false;
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    if (!connection)
        return true;
    // Reads the server's notice that it ends the session; a closed socket marks the connection bad.
    if (probe)
        PQconsumeInput(connection);
    return PQstatus(connection) == CONNECTION_BAD;
}

void PsqlConnection::restoreSession()
{
    // Named statements belonged to the old session, and so did the server lock.
    m_pipelineStatements.clear();
    // Another server may have started while the session was lost: the document store's writes then
    // wait, as for a lost session, until that server stops, rather than writing beside it.
    m_serverLockLost = m_holdsServerLock && !takeServerLock(true);
    if (m_serverLockLost)
        Ferrow::Trace::error("PsqlConnection # The server lock was lost with the session and another server holds "
                             "it now; changes are refused and writes wait until it is free again");
    // SET lasts only as long as its session, so these settings are made again. The schema and its
    // tables are kept in the database and need no second preparation.
    run(QStringLiteral("SET client_min_messages TO WARNING;"));
    run(QStringLiteral("SET search_path TO %1").arg(sqlIdentifier(m_schema)));
    setTimeZoneToUTC();
    run(QStringLiteral("SET synchronous_commit = off"));
}

// Two rhythms share the loop: every 20 ms it looks for a stop or a lost session, and every 500 ms,
// about each 25th round, it asks for the lock. nextAsk starts at the present, so the first request
// goes out at once.
bool PsqlConnection::awaitServerLock()
{
    constexpr int64_t kAskAgainMs = 500;
    constexpr int64_t kPollMs = 20;
    auto nextAsk = std::chrono::steady_clock::now();
    while (m_serverLockLost) {
        if (isStopRequested())
            return false;
        if (sessionLost(false)) {
            // A new session asks for the lock itself (restoreSession).
            if (!awaitSession())
                return false;
            // restoreSession may have taken the lock already; the loop condition checks
            // m_serverLockLost again.
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextAsk) {
            // Quiet, or each refused request would log an error twice a second.
            if (takeServerLock(true)) {
                m_serverLockLost = false;
                Ferrow::Trace::info("PsqlConnection # Took the server lock of schema \"%s\" again; writes go on",
                                    m_schema.toUtf8().constData());
                break;
            }
            nextAsk = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAskAgainMs);
        }
        Ferrow::Sleep::sleepMs(kPollMs);
    }
    return true;
}

void PsqlConnection::run(const QString& sql)
{
    QSqlQuery query(database());
    query.exec(sql);
}

void PsqlConnection::prepareSchema()
{
    if (m_schema.isEmpty())
        return;
    Ferrow::Trace::debug("Using DB schema %s", m_schema.toUtf8().constData());
    // Hides the notice that CREATE SCHEMA IF NOT EXISTS gives when the schema is already there.
    run(QStringLiteral("SET client_min_messages TO WARNING;"));
    // Without a configured user the login fell back to the driver's default; the schema is then its own.
    const QString user = database().userName();
    // CURRENT_USER is a keyword and must stay unquoted; as a quoted identifier it would name a
    // role of that spelling.
    const QString owner = user.isEmpty() ? QStringLiteral("CURRENT_USER") : sqlIdentifier(user);
    run(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1 AUTHORIZATION %2").arg(sqlIdentifier(m_schema), owner));
    run(QStringLiteral("SET search_path TO %1").arg(sqlIdentifier(m_schema)));
}

// PostgreSQL shows timestamps with time zone in the session's zone and reads those without an
// offset in it, so a fixed zone keeps them independent of the server's configuration.
void PsqlConnection::setTimeZoneToUTC()
{
    run(QStringLiteral("SET TIME ZONE 'UTC';"));
}

// The name is compared exactly, case included. A failed listing also gives false, so false alone
// does not prove that the table is absent.
bool PsqlConnection::tableExists(const QString& table)
{
    QSqlQuery query(database());
    query.prepare(QString::fromLatin1(kSelectTables));
    query.bindValue(QStringLiteral(":schema"), m_schema);
    if (!execSql(query, "PsqlConnection", __LINE__, "tableExists")) {
        Ferrow::Trace::error("PsqlConnection::tableExists # table listing failed");
        return false;
    }
    while (query.next()) {
        if (query.value(0).toString() == table)
            return true;
    }
    return false;
}

SqlResult<QSet<QString>> PsqlConnection::tableColumns(const QString& table)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = :schema "
                                 "AND table_name = :table"));
    query.bindValue(QStringLiteral(":schema"), m_schema);
    query.bindValue(QStringLiteral(":table"), table);
    return columnNames(query);
}

bool PsqlConnection::verifyThatRequiredTablesExist()
{
    if (m_requiredTables.isEmpty())
        return true;
    QSqlQuery query(database());
    query.prepare(QString::fromLatin1(kSelectTables));
    query.bindValue(QStringLiteral(":schema"), m_schema);
    if (!query.exec()) {
        Ferrow::Trace::error("PsqlConnection::verifyThatRequiredTablesExist # table listing failed: \"%s\" (%s)",
                             sqlLogLine(query.lastError().text()).constData(), query.lastQuery().toUtf8().constData());
        return false;
    }
    QSet<QString> tables;
    while (query.next())
        tables.insert(query.value(0).toString());
    bool missing = false;
    // Goes on after the first missing table, so that one start logs all of them.
    for (const QString& table : m_requiredTables) {
        if (tables.contains(table))
            continue;
        Ferrow::Trace::error("PsqlConnection::verifyThatRequiredTablesExist # Database is missing required table %s",
                             table.toUtf8().constData());
        missing = true;
    }
    if (missing) {
        Ferrow::Trace::error("There are tables missing from the database, please create them");
        return false;
    }
    return true;
}

// The indexes are created without names, so PostgreSQL would pick fresh names and build three more
// at each start; a table that already has an index is therefore left alone. A failed lookup skips
// only its own table.
void PsqlConnection::addNodeIndexesToTables()
{
    for (const QString& table : m_nodeIndexTables) {
        QSqlQuery query(database());
        query.prepare(QStringLiteral("SELECT * FROM pg_indexes WHERE (tablename,schemaname) = (:tablename,:schemaname)"));
        query.bindValue(QStringLiteral(":tablename"), table);
        query.bindValue(QStringLiteral(":schemaname"), m_schema);
        if (!query.exec()) {
            Ferrow::Trace::error("PsqlConnection::addNodeIndexesToTables # Table listing failed: \"%s\" (%s)",
                                 sqlLogLine(query.lastError().text()).constData(),
                                 query.lastQuery().toUtf8().constData());
            continue;
        }
        if (query.next())
            continue;
        Ferrow::Trace::info("Adding indexes to table %s", table.toUtf8().constData());
        const QString name = sqlIdentifier(table);
        run(QStringLiteral("CREATE UNIQUE INDEX ON %1 (id);").arg(name));
        run(QStringLiteral("CREATE INDEX ON %1 (host_node_id);").arg(name));
        run(QStringLiteral("CREATE INDEX ON %1 (document_id);").arg(name));
    }
}

} // namespace Korrin
