#include "storage/sql/DocumentStoragePSQL.h"

#include "core/MainThreadExecutor.h"
#include "storage/sql/DocumentStoragePSQL_p.h"
#include "storage/sql/PsqlConnection.h"
#include "storage/sql/SqlCompositeValues.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace Korrin {

std::atomic<uint32_t> DocumentStoragePSQLCounters::documentAdditions{0};
std::atomic<uint32_t> DocumentStoragePSQLCounters::nodeAdditions{0};
std::atomic<uint32_t> DocumentStoragePSQLCounters::documentLoads{0};

namespace {

struct PluralExceptions {
    QHash<QByteArray, QByteArray> singularToPlural;
    QHash<QByteArray, QByteArray> pluralToSingular;
};

// Filled once per process, on first use (a function-local static is initialised under a lock).
const PluralExceptions& prepareExceptions()
{
    static const PluralExceptions exceptions = [] {
        static const char* const rules[][2] = {{"canvas", "canvases"}, {"index", "indexes"}, {nullptr, nullptr}};
        PluralExceptions e;
        for (const auto& rule : rules) {
            if (!rule[0])
                break;
            e.singularToPlural.insert(rule[0], rule[1]);
            e.pluralToSingular.insert(rule[1], rule[0]);
        }
        return e;
    }();
    return exceptions;
}

QByteArray lastPart(const QByteArray& name)
{
    return name.mid(name.lastIndexOf('_') + 1);
}

// Replaces the last part of the name by the word the map gives for it; false when it has none.
bool replaceLastPart(QByteArray& name, const QHash<QByteArray, QByteArray>& map)
{
    const QByteArray last = lastPart(name);
    const auto found = map.constFind(last);
    if (found == map.constEnd())
        return false;
    name.chop(last.size());
    name += found.value();
    return true;
}

} // namespace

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
    return Futures::via(m_connection.get(), [connection = m_connection, flushed = m_flushedFailures] {
        const uint64_t failed = connection->failedWrites();
        const uint64_t since = failed - *flushed;
        *flushed = failed;
        return int(std::min<uint64_t>(since, uint64_t(std::numeric_limits<int>::max())));
    });
}

bool DocumentStoragePSQL::connected() const
{
    return m_connection && m_connection->hasConnection();
}

void DocumentStoragePSQL::dropDocumentNodeDataFromRAM(const std::shared_ptr<ServerDocument>&)
{
    // The store keeps no node data of its own.
}

QByteArray DocumentStoragePSQL::toDbColumnName(const QByteArray& name)
{
    QByteArray column = name;
    column.replace('-', '_');
    return column;
}

QByteArray DocumentStoragePSQL::toDbFieldName(const QByteArray& name)
{
    QByteArray column = toDbColumnName(name);
    column.replace("\"", "\"\"");
    return '"' + column + '"';
}

void DocumentStoragePSQL::pluralize(QByteArray& name)
{
    if (!replaceLastPart(name, prepareExceptions().singularToPlural))
        name += 's';
}

void DocumentStoragePSQL::depluralize(QByteArray& name)
{
    if (!replaceLastPart(name, prepareExceptions().pluralToSingular) && name.endsWith('s'))
        name.chop(1);
}

} // namespace Korrin
