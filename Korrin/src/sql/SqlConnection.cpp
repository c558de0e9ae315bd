/*
 * Runs one database connection on a worker thread of its own, from opening to closing. init()
 * queues the start-up, starts the worker and blocks until the state leaves Connecting; start-up
 * opens the database, runs the migrations and reports Connected or Failed. From then on a check
 * for a lost session follows each task queued through add() and recurs while the worker is idle,
 * and a loss leads to recoverSession(). The state and its condition, the progress text and the
 * idle callback have mutexes, as other threads reach them; the database and its queries belong to
 * the worker.
 */
#include "sql/SqlConnection.h"

#include "ferrow/Sleep.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "sql/DBMigrationList.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlHelpers.h"

#include <QSqlError>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace Korrin {

namespace {

// Two separate timers of onIdle(): the callback's runs from the end of its last call, the probe's
// from the start of the last probe.
constexpr std::chrono::seconds kIdleCallbackInterval{5};
constexpr std::chrono::seconds kIdleProbeInterval{1};

} // namespace

// Owned by the queued start-up task. If the task is destroyed without having run, the destructor
// sets Failed and wakes init(); once the task runs, the guard does nothing and startUp() reports
// the result.
struct SqlConnection::StartUpGuard {
    explicit StartUpGuard(SqlConnection& c) : connection(c) {}
    ~StartUpGuard()
    {
        if (!ran)
            connection.setState(ConnectionState::Failed);
    }
    SqlConnection& connection;
    bool ran = false;
};

SqlConnection::SqlConnection()
    : SingleThreadExecutor(QStringLiteral("SqlConnection")),
      m_lastIdleCall(std::chrono::steady_clock::now()),
      m_progressText(QStringLiteral("Loading"))
{
}

SqlConnection::~SqlConnection()
{
    // The worker may still run tasks, onIdle() and the closing in childLoop(); it ends first.
    stop();
}

bool SqlConnection::init(const SqlSettings& settings, const MigrationLists& lists)
{
    // Should the executor drop the start-up task unrun, its guard ends the wait as a failure.
    auto guard = std::make_unique<StartUpGuard>(*this);
    prepend([this, settings, lists, guard = std::move(guard)] {
        guard->ran = true;
        startUp(settings, lists);
    });
    start();
    Ferrow::MutexLocker lock(m_stateMutex);
    // The state is tested under the mutex that setState() takes, so a result set before the wait
    // begins is not missed, and a wake-up without a result just waits again.
    while (m_state == ConnectionState::Connecting)
        m_stateChanged.wait(lock);
    return m_state == ConnectionState::Connected;
}

void SqlConnection::add(Func f)
{
    ++m_tasksAdded;
    SingleThreadExecutor::add([this, f = std::move(f)]() mutable {
        // Also after a task that threw: its statement may be the one that met the lost session.
        struct After {
            SqlConnection* connection;
            ~After() { connection->afterTask(); }
        } after{this};
        f();
    });
}

// Runs on the worker behind a task. hasConnection() keeps recovery out until start-up has
// finished, as startUp() does its own connecting.
void SqlConnection::afterTask()
{
    if (hasConnection() && sessionLost(false))
        recoverSession();
}

// Answers that the session is never lost, so with this version neither recovery nor a wait in
// awaitSession() takes place. The probe argument is true from onIdle() and false after a task and
// in awaitSession().
bool SqlConnection::sessionLost(bool probe)
{
    Q_UNUSED(probe);
    return false;
}

// Called by recoverSession() once the database is open again, before the worker goes on to its
// next task: the place for settings that a new session lacks.
void SqlConnection::restoreSession()
{
}

// The first try after a loss goes through connect() with its repeated attempts and holds up the
// worker meanwhile. If that fails, later calls make a single attempt each, at least one retry
// interval after the start of the previous one, so that queued tasks fail quickly instead of each
// waiting out the full limit.
void SqlConnection::recoverSession()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_reconnectGaveUp && now - m_lastReconnectAttempt < m_retryInterval)
        return;
    m_lastReconnectAttempt = now;
    Ferrow::Trace::warning("Lost the connection to the database; reconnecting");
    // Prepared statements belong to the old session.
    m_queries->clear();
    m_database.close();
    bool opened = false;
    if (!m_reconnectGaveUp) {
        opened = connect();
    } else if (!(opened = m_database.open())) {
        Ferrow::Trace::error("Could not connect to database: %s", sqlLogLine(m_database.lastError().text()).constData());
    }
    if (!opened) {
        // Logged on the first failure only; the later single attempts log just their own error.
        if (!m_reconnectGaveUp)
            Ferrow::Trace::error("Could not reconnect to the database; statements fail until it is reachable again");
        m_reconnectGaveUp = true;
        return;
    }
    m_reconnectGaveUp = false;
    restoreSession();
    Ferrow::Trace::info("Reconnected to the database");
}

// Blocks the worker until the session is back, however long that takes; false only when a stop is
// requested while it is still lost.
bool SqlConnection::awaitSession()
{
    // recoverSession() makes at most one attempt per retry interval once its first retries gave up;
    // the short pause between calls lets a stop request end the wait promptly.
    constexpr int64_t kPollMs = 20;
    while (sessionLost(false)) {
        if (isStopRequested())
            return false;
        recoverSession();
        if (sessionLost(false))
            Ferrow::Sleep::sleepMs(std::min<int64_t>(kPollMs, m_retryInterval.count()));
    }
    return true;
}

void SqlConnection::startUp(const SqlSettings& settings, const MigrationLists& lists)
{
    m_database = initDb(settings);
    if (!m_database.isValid()) {
        fail();
        return;
    }
    // Must exist before the state turns Connected, as afterTask() may then reach recoverSession(),
    // which uses it without a test.
    m_queries = std::make_unique<PreparedSqlQueries>(m_database);
    if (!connect()) {
        fail();
        return;
    }
    strictSchemaVerification = settings.isStrictSchemaVerificationEnabled();
    if (!prepare(lists)) {
        fail();
        return;
    }
    // Set ahead of the state, so that a creator woken in init() already reads "Ready".
    setProgressMessage(QStringLiteral("Ready"));
    setState(ConnectionState::Connected);
    // The time spent on start-up does not count as idle: the first callback comes at least five
    // seconds after this.
    m_lastIdleCall = std::chrono::steady_clock::now();
}

void SqlConnection::setState(ConnectionState state)
{
    Ferrow::MutexLocker lock(m_stateMutex);
    m_state = state;
    m_stateChanged.wakeAll();
}

bool SqlConnection::connect()
{
    // Compared with the lower-cased error text, so these must stay in lower case. They mark errors
    // that waiting will not cure and end the retries at once.
    static const QString passwordFailStr = QStringLiteral("password authentication failed");
    static const QString missingDBStr = QStringLiteral("does not exist");
    static const QString missingDriverStr = QStringLiteral("driver not loaded");
    static const QString noPasswordStr = QStringLiteral("no password supplied");

    const auto firstAttempt = std::chrono::steady_clock::now();
    for (;;) {
        if (m_database.open())
            return true;
        const QString error = m_database.lastError().text();
        Ferrow::Trace::error("Could not connect to database: %s", sqlLogLine(error).constData());
        const QString lowered = error.toLower();
        // Tested after a failed attempt, so at least one is made. With an interval of 5 s, a limit
        // of 10 s and attempts that fail at once, they start at about 0, 5 and 10 s, and the third
        // is the last.
        if (std::chrono::steady_clock::now() - firstAttempt > m_retryLimit || lowered.contains(passwordFailStr)
            || lowered.contains(missingDBStr) || lowered.contains(missingDriverStr)
            || lowered.contains(noPasswordStr) || isStopRequested())
            return false;
        Ferrow::Sleep::sleepMs(m_retryInterval.count());
        Ferrow::Trace::info("Retrying database connection");
    }
}

bool SqlConnection::prepare(const MigrationLists& lists)
{
    return migrateDB(lists);
}

bool SqlConnection::migrateDB(const MigrationLists& lists)
{
    if (lists.isEmpty())
        return true;
    // Validation of every list comes before the first migration, so a list that fails it stops the
    // start before any list has migrated.
    for (const auto& list : lists) {
        if (!list->validate(*this, nullptr)) {
            Ferrow::Trace::error("SqlConnection::migrateDB # Migration validation failed");
            setProgressMessage(QStringLiteral("Migration validation failed"));
            return false;
        }
    }
    for (const auto& list : lists) {
        if (!list->migrate(*this)) {
            Ferrow::Trace::error("SqlConnection::migrateDB # Migration failed");
            setProgressMessage(QStringLiteral("Migration failed"));
            return false;
        }
    }
    return true;
}

void SqlConnection::fail()
{
    // Raised while the creator still waits in init(): a listener's owner it holds for the call (the server)
    // must not be left with its last reference here, on this thread, by a creator that gave up on the failed
    // start and let it go meanwhile.
    failed.raise();
    setState(ConnectionState::Failed);
    stopNow();
}

// Tells that start-up succeeded, not that the session is alive: recoverSession() leaves the state
// alone, so this stays true during an outage.
bool SqlConnection::hasConnection() const
{
    Ferrow::MutexLocker lock(m_stateMutex);
    return m_state == ConnectionState::Connected;
}

QString SqlConnection::progressMessage() const
{
    Ferrow::MutexLocker lock(m_progressMutex);
    return m_progressText;
}

void SqlConnection::setProgressMessage(const QString& text)
{
    Ferrow::MutexLocker lock(m_progressMutex);
    m_progressText = text;
}

QString SqlConnection::newConnectionName()
{
    // Qt keeps connections by name for the whole process, and adding one under a name in use
    // replaces the older. The atomic counter gives "SqlConnection1", "SqlConnection2" and so on,
    // whichever thread asks.
    static std::atomic<uint32_t> counter{0};
    return QStringLiteral("SqlConnection%1").arg(++counter);
}

void SqlConnection::setRequiredColumns(const QMap<QString, QStringList>& columns)
{
    m_requiredColumns = columns;
}

void SqlConnection::setIdleCallback(std::function<void()> callback)
{
    Ferrow::MutexLocker lock(m_idleMutex);
    m_idleCallback = std::move(callback);
}

// Takes no lock, though the worker reads both values while connecting: call it before init().
void SqlConnection::setConnectRetryTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
{
    m_retryInterval = interval;
    m_retryLimit = limit;
}

QSqlDatabase& SqlConnection::database()
{
    FERROW_ASSERT_THREAD(*this);
    return m_database;
}

PreparedSqlQueries& SqlConnection::queries()
{
    FERROW_ASSERT_THREAD(*this);
    return *m_queries;
}

// Lists what is absent as "table.column". The first table whose columns cannot be read ends the
// search with its error, so a partial list is never taken for a full one.
SqlResult<QStringList> SqlConnection::findMissingColumns()
{
    QStringList missing;
    for (auto it = m_requiredColumns.cbegin(); it != m_requiredColumns.cend(); ++it) {
        const SqlResult<QSet<QString>> present = tableColumns(it.key());
        if (!present.hasValue())
            return SqlResult<QStringList>::failure(present.error());
        for (const QString& column : it.value()) {
            if (!present.value().contains(column))
                missing.append(it.key() + QLatin1Char('.') + column);
        }
    }
    // The map orders the tables but not the columns within one; sorting gives the log the same
    // text for the same gaps.
    std::sort(missing.begin(), missing.end());
    return SqlResult<QStringList>::success(missing);
}

bool SqlConnection::verifyRequiredColumns(bool strict)
{
    if (m_requiredColumns.isEmpty())
        return true;
    const SqlResult<QStringList> missing = findMissingColumns();
    if (!missing.hasValue()) {
        Ferrow::Trace::error("SqlConnection::verifyRequiredColumns # Could not read the database schema: %s",
                             missing.error().toUtf8().constData());
        // An unreadable schema counts like a missing column: it stops a strict start and lets a
        // lenient one go on.
        return !strict;
    }
    if (missing.value().isEmpty())
        return true;
    Ferrow::Trace::error("The database is missing %d column(s) that this server version requires: %s",
                         static_cast<int>(missing.value().size()),
                         missing.value().join(QStringLiteral(", ")).toUtf8().constData());
    if (strict) {
        Ferrow::Trace::error("Refusing to start. Apply the pending database migrations, or set "
                             "sql/strict-schema-verification=false in the server configuration to start "
                             "with these features broken.");
        return false;
    }
    Ferrow::Trace::warning("Starting anyway because sql/strict-schema-verification is disabled. Features that "
                           "use these columns will not work.");
    return true;
}

void SqlConnection::onIdle()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastProbe >= kIdleProbeInterval) {
        m_lastProbe = now;
        if (hasConnection() && sessionLost(true))
            recoverSession();
    }
    if (now - m_lastIdleCall < kIdleCallbackInterval)
        return;
    std::function<void()> callback;
    {
        Ferrow::MutexLocker lock(m_idleMutex);
        // Copied under the lock and called outside it, so the callback may itself call
        // setIdleCallback() without a deadlock.
        callback = m_idleCallback;
    }
    if (callback)
        callback();
    // Taken after the call: a callback that runs for 3 s starts again 8 s after its last start at
    // the earliest.
    m_lastIdleCall = std::chrono::steady_clock::now();
}

// The closing takes place here, behind the task loop, because Qt wants a connection used on the
// thread that created it.
void SqlConnection::childLoop()
{
    SingleThreadExecutor::childLoop();
    if (!m_database.isValid())
        return;
    // removeDatabase() wants no query or handle left on the connection, so the prepared queries go
    // first and the member is emptied before the call; the name is read while the handle still has
    // it.
    m_queries.reset();
    const QString name = m_database.connectionName();
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

// Takes the first field of each row as a column name. No rows is a success with an empty set,
// which makes findMissingColumns() report every required column of that table.
SqlResult<QSet<QString>> SqlConnection::columnNames(QSqlQuery& query)
{
    if (!query.exec())
        return SqlResult<QSet<QString>>::failure(query.lastError().text());
    QSet<QString> columns;
    while (query.next())
        columns.insert(query.value(0).toString());
    return SqlResult<QSet<QString>>::success(columns);
}

} // namespace Korrin
