#pragma once

#include "sql/PsqlWritePipeline.h"
#include "sql/SqlConnection.h"

#include <QHash>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Korrin {

// The PostgreSQL connection of the server: works inside one schema (created when missing and set
// as the search path), migrates it, checks the tables and columns that the node types need and
// indexes the node tables. Identifiers from the configuration are quoted; values are bound. After a
// server restart the session is opened again with the same search path, time zone and commit mode.
class PsqlConnection : public SqlConnection {
public:
    PsqlConnection();
    ~PsqlConnection() override;

    // Before init.
    void setRequiredTables(const QStringList& tables);
    void setNodeIndexesToTables(const QStringList& tables);

    // Before init: the session takes the database's server lock of its schema (a PostgreSQL advisory
    // lock) before anything else and holds it while it lasts, so that a second server on the same tables
    // is refused at its start rather than writing beside this one.
    void holdServerLock() { m_holdsServerLock = true; }

    // The configured PostgreSQL installation directory; nothing is needed on this platform.
    static bool addPostgreSQLLibraryToPath(const QString& directory);

    // Any thread: queues a write of the document store. Writes queued one after another with no
    // other task between them travel to the server together, in order (PsqlWritePipeline).
    void addWrite(PsqlWritePipeline::Write write);
    // Any thread: queues the writes of one store operation, stored together or not at all.
    void addWrites(std::vector<PsqlWritePipeline::Write> writes);

    // Worker: runs one write of the document store that reports whether it was stored and logs what
    // failed. A write that failed because the session was lost runs again once the server is back;
    // one the server refused, or one still not stored when a stop ends the wait, counts as failed.
    bool runStoreWrite(const std::function<bool()>& write);
    // Worker: awaitSession for a write of the document store, which counts as waiting meanwhile.
    bool awaitStoreSession();
    // Worker, after a statement failed: whether the session has ended. One the server is ending may
    // still look open, so an empty round trip asks.
    bool sessionEnded();
    // Worker: runs work in one transaction, committed when it returns true and rolled back otherwise.
    bool inTransaction(const std::function<bool()>& work, const char* label);

    // Any thread: the writes of the document store not stored since the start, each logged when it
    // failed. Worker: countFailedWrites adds to them.
    uint64_t failedWrites() const { return m_failedWrites.load(); }
    void countFailedWrites(uint64_t count) { m_failedWrites += count; }
    // Any thread: true while writes of the document store wait for a lost session (they are stored once
    // it is back, and lost if the server stops first). A write the database refused is not tried again,
    // so it is logged and counted but sets nothing here: no later write would clear it.
    bool storeWritesWaiting() const { return m_storeWritesWaiting.load(std::memory_order_acquire); }

    // Worker: the write pipeline's named statements of this session, by SQL text.
    QHash<QByteArray, QByteArray>& pipelineStatements() { return m_pipelineStatements; }

    bool tableExists(const QString& table) override;
    SqlResult<QSet<QString>> tableColumns(const QString& table) override;

    // Worker thread; valid after start-up.
    QString schemaName() const { return m_schema; }

protected:
    QSqlDatabase initDb(const SqlSettings& settings) override;
    bool prepare(const MigrationLists& lists) override;
    bool sessionLost(bool probe) override;
    void restoreSession() override;

    // Worker: takes the server lock without waiting; false, with the reason logged unless quiet, when
    // another session holds it.
    bool takeServerLock(bool quiet = false);
    // Worker: while another server holds the lock this session lost, waits for it, asking again every
    // half second; false when a stop is requested first.
    bool awaitServerLock();
    void prepareSchema();
    void setTimeZoneToUTC();
    bool verifyThatRequiredTablesExist();
    void addNodeIndexesToTables();
    // Runs one statement whose outcome the caller does not need.
    void run(const QString& sql);

private:
    struct WriteBatch {
        std::vector<PsqlWritePipeline::Write> writes;
        uint64_t taskNumber = 0;
    };

    QString m_schema;
    Ferrow::Mutex m_writeMutex;
    std::shared_ptr<WriteBatch> m_openWrites LOCKING_GUARDED_BY(m_writeMutex);
    QHash<QByteArray, QByteArray> m_pipelineStatements;
    std::atomic<uint64_t> m_failedWrites{0};
    bool m_holdsServerLock = false;
    // Worker: the lock went with a lost session and another session took it before this one came back.
    bool m_serverLockLost = false;
    std::atomic<bool> m_storeWritesWaiting{false};
    QStringList m_requiredTables;
    QStringList m_nodeIndexTables;
};

} // namespace Korrin
