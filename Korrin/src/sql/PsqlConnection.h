#pragma once

#include "sql/PsqlWritePipeline.h"
#include "sql/SqlConnection.h"

#include <QHash>

#include <atomic>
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

    // The configured PostgreSQL installation directory; nothing is needed on this platform.
    static bool addPostgreSQLLibraryToPath(const QString& directory);

    // Any thread: queues a write of the document store. Writes queued one after another with no
    // other task between them travel to the server together, in order (PsqlWritePipeline).
    void addWrite(PsqlWritePipeline::Write write);

    // Any thread: the writes of the document store not stored since the start, each logged when it
    // failed. Worker: countFailedWrites adds to them.
    uint64_t failedWrites() const { return m_failedWrites.load(); }
    void countFailedWrites(uint64_t count) { m_failedWrites += count; }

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
    std::shared_ptr<WriteBatch> m_openWrites;
    QHash<QByteArray, QByteArray> m_pipelineStatements;
    std::atomic<uint64_t> m_failedWrites{0};
    QStringList m_requiredTables;
    QStringList m_nodeIndexTables;
};

} // namespace Korrin
