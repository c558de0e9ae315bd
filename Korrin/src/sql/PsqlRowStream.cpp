/*
 * Streams the rows of one statement directly from libpq, so that a large result need not fit in
 * memory. The constructor sends the statement, each next() fetches one row for the accessors, and
 * the destructor reads off the rest so that the connection can take another statement. The first
 * failure is logged and ends the stream.
 */
#include "sql/PsqlRowStream.h"

#include "ferrow/Trace.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

namespace Korrin {

namespace {

PGconn* handleOf(PsqlConnection& connection)
{
    const QVariant handle = connection.database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

} // namespace

void PsqlRowStream::Clear::operator()(pg_result* result) const
{
    PQclear(result);
}

PsqlRowStream::PsqlRowStream(PsqlConnection& connection, const QByteArray& sql,
                             const std::vector<QByteArray>& parameters, const char* caller)
    : m_connection(handleOf(connection)), m_sql(sql), m_caller(caller)
{
    if (!m_connection) {
        fail("no PostgreSQL session");
        return;
    }
    // The driver reads the rows of forward-only statements lazily; what is left of the last one goes.
    while (PGresult* pending = PQgetResult(m_connection))
        PQclear(pending);
    std::vector<const char*> values;
    values.reserve(parameters.size());
    // A null QByteArray becomes SQL NULL, an empty one an empty string.
    for (const QByteArray& parameter : parameters)
        values.push_back(parameter.isNull() ? nullptr : parameter.constData());
    const int sent = PQsendQueryParams(m_connection, sql.constData(), int(values.size()), nullptr, values.data(),
                                       nullptr, nullptr, 0);
    if (sent != 1) {
        fail(PQerrorMessage(m_connection));
        return;
    }
    // Results are now due on the connection, and the destructor must drain them.
    m_done = false;
    // libpq accepts this only right after sending, before any result is fetched.
    if (PQsetSingleRowMode(m_connection) != 1)
        fail("single-row mode refused");
}

PsqlRowStream::~PsqlRowStream()
{
    m_row.reset();
    if (!m_done)
        while (PGresult* rest = PQgetResult(m_connection))
            PQclear(rest);
}

bool PsqlRowStream::next()
{
    m_row.reset();
    if (m_done || m_failed)
        return false;
    // Two rows arrive as two single tuples, an empty PGRES_TUPLES_OK and then null; only the null
    // frees the connection for the next statement.
    while (PGresult* result = PQgetResult(m_connection)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_SINGLE_TUPLE) {
            m_row.reset(result);
            return true;
        }
        // The end of the rows comes as an empty result, a failure (also after some rows) as an error.
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            fail(PQresultErrorMessage(result));
        PQclear(result);
    }
    m_done = true;
    return false;
}

void PsqlRowStream::fail(const char* error)
{
    if (!m_failed)
        Ferrow::Trace::error("%s # Failed to execute SQL query '%s': %s", m_caller, sqlLogLine(m_sql.constData()).constData(),
                             sqlLogLine(error).constData());
    m_failed = true;
}

int PsqlRowStream::columns() const
{
    return m_row ? PQnfields(m_row.get()) : 0;
}

uint32_t PsqlRowStream::columnType(int column) const
{
    return m_row ? uint32_t(PQftype(m_row.get(), column)) : 0;
}

bool PsqlRowStream::isNull(int column) const
{
    return !m_row || PQgetisnull(m_row.get(), 0, column) != 0;
}

// The view points into the current row and ends with the next call of next(). SQL NULL also reads
// as empty text; isNull tells them apart.
std::string_view PsqlRowStream::text(int column) const
{
    if (!m_row)
        return {};
    return {PQgetvalue(m_row.get(), 0, column), size_t(PQgetlength(m_row.get(), 0, column))};
}

} // namespace Korrin
