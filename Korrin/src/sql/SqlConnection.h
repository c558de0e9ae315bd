#pragma once

#include "core/SingleThreadExecutor.h"
#include "ferrow/Condition.h"
#include "ferrow/Mutex.h"
#include "ostrel/Event.h"
#include "sql/SqlResult.h"
#include "sql/SqlSettings.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Korrin {

class DBMigrationList;
class PreparedSqlQueries;

// One database connection that owns one worker thread. init() runs the start-up (open, migrate,
// check) on that thread; afterwards every function handed to the executor runs there, in order.
// The database handle and the statement cache are touched only on the worker thread. A session
// that the server ends later (a restart) is opened again after the task that met the loss, or when
// the queue is idle; statements are therefore taken from queries() inside each task, never kept.
class SqlConnection : public SingleThreadExecutor {
public:
    enum class ConnectionState : int32_t { Connecting = 0, Failed = 1, Connected = 2 };
    using MigrationLists = QList<std::shared_ptr<DBMigrationList>>;

    SqlConnection();
    ~SqlConnection() override;

    // Starts the worker with the start-up task at the head of its queue and blocks until the
    // connection is ready (true) or start-up failed (false). Called once, by the creating thread.
    bool init(const SqlSettings& settings, const MigrationLists& lists);

    // Queues f; after it ran, a lost session is opened again before the next task.
    void add(Func f) override;
    // How many tasks add() has queued so far.
    uint64_t tasksAdded() const { return m_tasksAdded.load(); }

    bool hasConnection() const;
    QString progressMessage() const;
    void setProgressMessage(const QString& text);

    // A new Qt connection name, "SqlConnection1", "SqlConnection2", ..., unique in the process.
    static QString newConnectionName();

    // Before init: the columns (unquoted) that each table must have.
    void setRequiredColumns(const QMap<QString, QStringList>& columns);
    // Runs on the worker whenever the queue is empty, at most once every 5 s.
    void setIdleCallback(std::function<void()> callback);
    // How often and how long connect() retries; 5 s and 120 s unless a test or tool shortens them.
    void setConnectRetryTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit);

    // Worker thread only: the connection's database and its statement cache.
    QSqlDatabase& database();
    PreparedSqlQueries& queries();

    virtual bool tableExists(const QString& table) = 0;
    virtual SqlResult<QSet<QString>> tableColumns(const QString& table) = 0;

    // Worker thread: "table.column" of every required column missing in the database, sorted.
    SqlResult<QStringList> findMissingColumns();
    bool verifyRequiredColumns(bool strict);

    // Worker: true while the session is open. When the server has ended it, opens it again, trying
    // as after any loss, until the server is back (true) or a stop is requested (false).
    bool awaitSession();

    // Raised once, on the worker thread, when start-up fails.
    Ostrel::Event<> failed;

protected:
    virtual QSqlDatabase initDb(const SqlSettings& settings) = 0;
    virtual bool prepare(const MigrationLists& lists);
    // Worker: whether the server has ended the session; probe first reads what the server sent
    // while the connection was idle. A local database never loses its session.
    virtual bool sessionLost(bool probe);
    // Worker, after a reconnection: the settings that live in the session (search path, ...).
    virtual void restoreSession();

    bool connect();
    bool migrateDB(const MigrationLists& lists);
    // Runs a prepared column-listing query; its first column is a column name.
    static SqlResult<QSet<QString>> columnNames(QSqlQuery& query);
    void fail();

    void childLoop() override;
    void onIdle() override;

    bool strictSchemaVerification = false;

private:
    struct StartUpGuard;
    void startUp(const SqlSettings& settings, const MigrationLists& lists);
    void setState(ConnectionState state);
    void afterTask();
    // Opens a lost session again: retrying as connect() does the first time after a loss, then
    // one attempt per retry interval until the server is back.
    void recoverSession();

    QSqlDatabase m_database;
    std::unique_ptr<PreparedSqlQueries> m_queries;
    QMap<QString, QStringList> m_requiredColumns;
    std::chrono::steady_clock::time_point m_lastIdleCall;
    mutable Ferrow::Mutex m_idleMutex;
    std::function<void()> m_idleCallback LOCKING_GUARDED_BY(m_idleMutex);
    mutable Ferrow::Mutex m_stateMutex;
    Ferrow::Condition m_stateChanged;
    ConnectionState m_state LOCKING_GUARDED_BY(m_stateMutex) = ConnectionState::Connecting;
    mutable Ferrow::Mutex m_progressMutex;
    QString m_progressText LOCKING_GUARDED_BY(m_progressMutex);
    std::chrono::milliseconds m_retryInterval{5000};
    std::chrono::milliseconds m_retryLimit{120000};
    std::chrono::steady_clock::time_point m_lastProbe;
    std::chrono::steady_clock::time_point m_lastReconnectAttempt;
    bool m_reconnectGaveUp = false;
    std::atomic<uint64_t> m_tasksAdded{0};
};

} // namespace Korrin
