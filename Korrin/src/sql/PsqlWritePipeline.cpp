#include "sql/PsqlWritePipeline.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDateTime>
#include <QSqlDriver>

#include <libpq-fe.h>

#include <QHash>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <memory>

namespace Korrin {

namespace {

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text form of a value for the server; null for NULL.
QByteArray parameterText(const QVariant& value)
{
    if (value.isNull())
        return QByteArray();
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("t") : QByteArrayLiteral("f");
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs).toUtf8();
    case QMetaType::Float:
    case QMetaType::Double:
        return QByteArray::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        return value.toString().toUtf8();
    }
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

PGconn* handleOf(PsqlConnection& connection)
{
    const QVariant handle = connection.database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

void logFailure(const QByteArray& sql, const char* error)
{
    Ferrow::Trace::error("PsqlWritePipeline # Failed to execute SQL query '%s': %s", sqlLogLine(sql.constData()).constData(),
                         sqlLogLine(error).constData());
}

// The parameter texts of a statement, and pointers to them (null for NULL).
struct Parameters {
    explicit Parameters(const QVariantList& list)
    {
        texts.reserve(size_t(list.size()));
        for (const QVariant& value : list) {
            texts.push_back(parameterText(value));
            values.push_back(texts.back().isNull() ? nullptr : texts.back().constData());
        }
    }
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
};

QByteArray newStatementName()
{
    static std::atomic<uint64_t> counter{0};
    return "brevia_write_" + QByteArray::number(qulonglong(++counter));
}

// A transaction of its own for a segment: its id, learnt before the commit is sent, tells after a
// lost session whether the commit was made.
struct OwnTransaction {
    QByteArray id;
    int backendPid = 0;
    bool commitSent = false;
};

// Opens the transaction and reads its id; false when the session could not.
bool beginOwnTransaction(PGconn* conn, OwnTransaction& transaction)
{
    Result begun(PQexec(conn, "BEGIN; SELECT txid_current()::text"));
    if (!begun || PQresultStatus(begun.get()) != PGRES_TUPLES_OK || PQntuples(begun.get()) != 1)
        return false;
    transaction.id = QByteArray(PQgetvalue(begun.get(), 0, 0));
    transaction.backendPid = PQbackendPID(conn);
    return true;
}

// Sends the statements with one sync; per statement whether it ran. All false when one failed, as
// the server then rolls back the segment, or when the sync's answer is missing; log logs each error
// the server gave while the session lasted. With a cache of the session's named statements, each
// text is parsed once per session; the names of a failed segment are not kept. With own, the
// statements run in a transaction opened first and committed behind them; a failed one is rolled
// back while the session lasts.
std::vector<bool> runSegment(PGconn* conn, const std::vector<PsqlWritePipeline::Prepared>& statements, bool log,
                             QHash<QByteArray, QByteArray>* cache, OwnTransaction* own = nullptr)
{
    std::vector<bool> ok(statements.size(), false);
    // The driver reads the rows of forward-only statements lazily; what is left of the last one goes.
    while (PGresult* pending = PQgetResult(conn))
        PQclear(pending);
    if (own && !beginOwnTransaction(conn, *own)) {
        if (log && PQstatus(conn) == CONNECTION_OK)
            logFailure("BEGIN", PQerrorMessage(conn));
        if (PQstatus(conn) == CONNECTION_OK)
            Result(PQexec(conn, "ROLLBACK"));
        return ok;
    }
    if (PQenterPipelineMode(conn) != 1) {
        if (own && PQstatus(conn) == CONNECTION_OK)
            Result(PQexec(conn, "ROLLBACK"));
        if (log && PQstatus(conn) == CONNECTION_OK)
            logFailure(statements.empty() ? QByteArray() : statements.front().sql, PQerrorMessage(conn));
        return ok;
    }
    struct Sent {
        size_t statement;
        bool prepare;
    };
    std::vector<Sent> sent;
    QHash<QByteArray, QByteArray> added;
    bool failed = false;
    for (size_t i = 0; i < statements.size() && !failed; ++i) {
        const PsqlWritePipeline::Prepared& statement = statements[i];
        const Parameters parameters(statement.values);
        const int count = int(parameters.values.size());
        int sentOk = 0;
        if (cache) {
            QByteArray name = cache->value(statement.sql);
            if (name.isEmpty())
                name = added.value(statement.sql);
            if (name.isEmpty()) {
                name = newStatementName();
                if (PQsendPrepare(conn, name.constData(), statement.sql.constData(), count, nullptr) != 1) {
                    failed = true;
                    break;
                }
                added.insert(statement.sql, name);
                sent.push_back({i, true});
            }
            sentOk = PQsendQueryPrepared(conn, name.constData(), count, parameters.values.data(), nullptr, nullptr, 0);
        } else {
            sentOk = PQsendQueryParams(conn, statement.sql.constData(), count, nullptr, parameters.values.data(),
                                       nullptr, nullptr, 0);
        }
        if (sentOk != 1) {
            failed = true;
            if (log && PQstatus(conn) == CONNECTION_OK)
                logFailure(statement.sql, PQerrorMessage(conn));
            break;
        }
        sent.push_back({i, false});
    }
    bool commitQueued = false;
    if (own && !failed) {
        commitQueued = PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        own->commitSent = commitQueued;
        failed = !commitQueued;
    }
    PQpipelineSync(conn);
    for (const Sent& s : sent) {
        Result result(PQgetResult(conn));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        const bool done = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!s.prepare)
            ok[s.statement] = done;
        if (!done && status != PGRES_PIPELINE_ABORTED) {
            failed = true;
            if (log && PQstatus(conn) == CONNECTION_OK)
                logFailure(statements[s.statement].sql,
                           result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn));
        }
        // Each message's results end with a null result.
        while (result && Result(PQgetResult(conn))) {
        }
    }
    if (commitQueued) {
        // A commit of a transaction that failed answers "ROLLBACK".
        Result result(PQgetResult(conn));
        const bool committed = result && PQresultStatus(result.get()) == PGRES_COMMAND_OK
                               && qstrcmp(PQcmdStatus(result.get()), "COMMIT") == 0;
        if (!committed)
            failed = true;
        while (result && Result(PQgetResult(conn))) {
        }
    }
    // The sync's own result, then the pipeline ends. Without it the commit is not known to have happened.
    bool synced = false;
    for (;;) {
        Result result(PQgetResult(conn));
        if (!result)
            break;
        if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
            synced = true;
            break;
        }
    }
    PQexitPipelineMode(conn);
    if (failed || !synced || std::find(ok.begin(), ok.end(), false) != ok.end()) {
        // A failed statement leaves the transaction open and aborted until it is rolled back.
        if (own && synced && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE)
            Result(PQexec(conn, "ROLLBACK"));
        ok.assign(ok.size(), false);
        return ok;
    }
    if (cache)
        cache->insert(added);
    return ok;
}

} // namespace

PsqlWritePipeline::Prepared PsqlWritePipeline::prepare(const Write& write)
{
    Prepared prepared;
    const QByteArray& sql = write.sql;
    int positional = 0;
    QList<QString> names;
    char quote = 0;
    for (int i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            prepared.sql += c;
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            prepared.sql += c;
            quote = c;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            prepared.sql += "::";
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && isNameChar(sql[i + 1])) {
            int end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            const QString name = QString::fromLatin1(sql.mid(i, end - i));
            int index = int(names.indexOf(name));
            if (index < 0) {
                index = names.size();
                names.append(name);
            }
            prepared.sql += '$' + QByteArray::number(index + 1);
            i = end - 1;
        } else if (c == '?') {
            prepared.sql += '$' + QByteArray::number(++positional);
        } else {
            prepared.sql += c;
        }
    }
    if (positional > 0) {
        prepared.values = write.positional;
        return prepared;
    }
    for (const QString& name : names) {
        auto found = std::find_if(write.named.cbegin(), write.named.cend(),
                                  [&name](const QPair<QString, QVariant>& v) { return v.first == name; });
        if (found == write.named.cend())
            return Prepared{};
        prepared.values.append(found->second);
    }
    return prepared;
}

namespace {

bool sessionOk(PGconn* conn)
{
    return conn && PQstatus(conn) == CONNECTION_OK;
}

enum class Outcome { Committed, NotCommitted, Unknown };

// On a new session: whether the transaction of a lost session was committed. One still running on
// the old session's server process (which has not yet seen its client go) is ended first.
Outcome outcomeOf(PGconn* conn, const OwnTransaction& transaction)
{
    const QByteArray pid = QByteArray::number(transaction.backendPid);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const char* values[] = {transaction.id.constData()};
        Result status(PQexecParams(conn, "SELECT txid_status($1::bigint)", 1, nullptr, values, nullptr, nullptr, 0));
        if (!status || PQresultStatus(status.get()) != PGRES_TUPLES_OK || PQntuples(status.get()) != 1)
            return Outcome::Unknown;
        const QByteArray text(PQgetvalue(status.get(), 0, 0));
        if (text == "committed")
            return Outcome::Committed;
        if (text != "in progress")
            return Outcome::NotCommitted;
        const char* pids[] = {pid.constData()};
        Result(PQexecParams(conn, "SELECT pg_terminate_backend($1::int, 1000)", 1, nullptr, pids, nullptr, nullptr, 0));
    }
    return Outcome::Unknown;
}

// The operations among the pending writes: runs of writes joined by withNext, in order.
std::vector<std::vector<size_t>> operationsOf(const std::vector<PsqlWritePipeline::Write>& writes,
                                              const std::vector<size_t>& pending)
{
    std::vector<std::vector<size_t>> operations;
    bool joined = false;
    for (const size_t index : pending) {
        if (!joined || operations.empty())
            operations.emplace_back();
        operations.back().push_back(index);
        joined = writes[index].withNext;
    }
    return operations;
}

} // namespace

std::vector<bool> PsqlWritePipeline::run(PsqlConnection& connection, const std::vector<Write>& writes)
{
    FERROW_ASSERT_THREAD(connection);
    std::vector<bool> stored(writes.size(), false);
    std::vector<Prepared> statements(writes.size());
    std::vector<size_t> pending;
    for (size_t i = 0; i < writes.size(); ++i) {
        statements[i] = prepare(writes[i]);
        if (statements[i].sql.isEmpty())
            logFailure(writes[i].sql, "a named value is not bound");
        else
            pending.push_back(i);
    }
    const auto statementsOf = [&statements](const std::vector<size_t>& indexes) {
        std::vector<Prepared> selected;
        for (const size_t index : indexes)
            selected.push_back(statements[index]);
        return selected;
    };
    // The writes whose commit was sent when the session went, and their transaction: they count as
    // stored or run again once a new session tells which.
    std::vector<size_t> unresolved;
    OwnTransaction unresolvedTransaction;
    while (!pending.empty()) {
        if (!connection.awaitStoreSession()) {
            for (const size_t index : pending)
                logFailure(writes[index].sql, "no connection to the server, and the connection stops");
            break;
        }
        PGconn* conn = handleOf(connection);
        if (!sessionOk(conn)) {
            for (const size_t index : pending)
                logFailure(writes[index].sql, "no connection to the server");
            break;
        }
        if (!unresolved.empty()) {
            const Outcome outcome = outcomeOf(conn, unresolvedTransaction);
            if (outcome == Outcome::Unknown && connection.sessionEnded())
                continue;
            if (outcome == Outcome::Committed) {
                for (const size_t index : unresolved)
                    stored[index] = true;
                std::vector<size_t> left;
                std::set_difference(pending.begin(), pending.end(), unresolved.begin(), unresolved.end(),
                                    std::back_inserter(left));
                pending.swap(left);
            } else if (outcome == Outcome::Unknown) {
                for (const size_t index : unresolved)
                    logFailure(writes[index].sql, "the commit's outcome could not be learnt after the session was lost");
                std::vector<size_t> left;
                std::set_difference(pending.begin(), pending.end(), unresolved.begin(), unresolved.end(),
                                    std::back_inserter(left));
                pending.swap(left);
            }
            unresolved.clear();
            if (pending.empty())
                break;
        }
        OwnTransaction lot;
        const std::vector<bool> ran =
            runSegment(conn, statementsOf(pending), false, &connection.pipelineStatements(), &lot);
        if (std::find(ran.begin(), ran.end(), false) == ran.end()) {
            for (const size_t index : pending)
                stored[index] = true;
            break;
        }
        // The session went while the lot was on its way: when its commit was not sent, nothing of it
        // was stored and all of it runs again; when it was, the next session asks first.
        if (connection.sessionEnded()) {
            if (lot.commitSent) {
                unresolved = pending;
                unresolvedTransaction = lot;
            }
            continue;
        }
        // The server refused a statement and rolled the lot back: each operation again on its own, logging
        // what it refuses; what meets a lost session waits for the next round.
        std::vector<size_t> left;
        for (const std::vector<size_t>& operation : operationsOf(writes, pending)) {
            if (!left.empty() || !sessionOk(conn)) {
                left.insert(left.end(), operation.begin(), operation.end());
                continue;
            }
            OwnTransaction own;
            const std::vector<bool> one = runSegment(conn, statementsOf(operation), true, nullptr, &own);
            if (one.front()) {
                for (const size_t index : operation)
                    stored[index] = true;
            } else if (connection.sessionEnded()) {
                if (own.commitSent) {
                    unresolved = operation;
                    unresolvedTransaction = own;
                }
                left.insert(left.end(), operation.begin(), operation.end());
            }
        }
        pending.swap(left);
    }
    for (size_t i = 0; i < writes.size(); ++i)
        if (writes[i].done)
            writes[i].done(stored[i]);
    return stored;
}

bool PsqlWritePipeline::runInTransaction(PsqlConnection& connection, const std::vector<Write>& writes)
{
    FERROW_ASSERT_THREAD(connection);
    PGconn* conn = handleOf(connection);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        logFailure(writes.empty() ? QByteArray() : writes.front().sql, "no connection to the server");
        return false;
    }
    std::vector<Prepared> statements;
    for (const Write& write : writes) {
        Prepared prepared = prepare(write);
        if (prepared.sql.isEmpty()) {
            logFailure(write.sql, "a named value is not bound");
            return false;
        }
        statements.push_back(std::move(prepared));
    }
    const std::vector<bool> ran = runSegment(conn, statements, true, &connection.pipelineStatements());
    return std::find(ran.begin(), ran.end(), false) == ran.end();
}

} // namespace Korrin
