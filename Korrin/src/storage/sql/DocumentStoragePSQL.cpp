/*
 * Sets up the store and reports on its state. The three counters are static atomics, so all stores
 * in the process share them, and tasks on the connection's thread can raise them while the main
 * thread reads. A flush first sends the open write group, then queues its own count behind the
 * writes already handed to the connection.
 */
#include "storage/sql/DocumentStoragePSQL.h"

#include "core/MainThreadExecutor.h"
#include "storage/sql/DocumentStoragePSQL_p.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlCompositeValues.h"

#include "ferrow/ThreadAffinity.h"

#include <algorithm>
#include <limits>

namespace Korrin {

std::atomic<uint32_t> DocumentStoragePSQLCounters::documentAdditions{0};
std::atomic<uint32_t> DocumentStoragePSQLCounters::nodeAdditions{0};
std::atomic<uint32_t> DocumentStoragePSQLCounters::documentLoads{0};


DocumentStoragePSQL::DocumentStoragePSQL(std::shared_ptr<PsqlConnection> connection,
                                         std::shared_ptr<MainThreadExecutor> mainThreadExecutor,
                                         Brisko::TypeRegistry& typeRegistry, const std::shared_ptr<PsqlStoreHost>& host)
    : m_connection(std::move(connection)), m_mainThreadExecutor(std::move(mainThreadExecutor)),
      m_typeRegistry(typeRegistry), m_host(host)
{
    registerSqlCompositeValues(m_typeRegistry);
}

DocumentStoragePSQL::~DocumentStoragePSQL() = default;

uint32_t DocumentStoragePSQL::serverDocumentAdditionCount() const
{
    return DocumentStoragePSQLCounters::documentAdditions.load();
}

uint32_t DocumentStoragePSQL::serverNodeAdditionCount() const
{
    return DocumentStoragePSQLCounters::nodeAdditions.load();
}

uint32_t DocumentStoragePSQL::serverDocumentLoadsFromStorageCount() const
{
    return DocumentStoragePSQLCounters::documentLoads.load();
}

Futures::Executor* DocumentStoragePSQL::executor() const
{
    return m_connection.get();
}

Futures::Future<int> DocumentStoragePSQL::flushWrites()
{
    FERROW_ASSERT_MAIN_THREAD();
    sendWriteGroup();
    // The task holds the connection and the shared failure mark instead of the store, so it can
    // still finish and move the mark on after the store is gone.
    return Futures::via(m_connection.get(), [connection = m_connection, flushed = m_flushedFailures] {
        const uint64_t failed = connection->failedWrites();
        // The connection's count is a running total, so the mark turns it into failures since the
        // last flush: with 5 marked and 7 counted now the result is 2, and a further flush without
        // new failures gives 0.
        const uint64_t since = failed - *flushed;
        *flushed = failed;
        return int(std::min<uint64_t>(since, uint64_t(std::numeric_limits<int>::max())));
    });
}

bool DocumentStoragePSQL::writesFailing() const
{
    return m_connection && m_connection->storeWritesWaiting();
}

bool DocumentStoragePSQL::connected() const
{
    return m_connection && m_connection->hasConnection();
}

void DocumentStoragePSQL::dropDocumentNodeDataFromRAM(const std::shared_ptr<ServerDocument>&)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The store keeps no node data of its own.
}

} // namespace Korrin
