#pragma once

#include "ferrow/ThreadAffinity.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <initializer_list>
#include <stdexcept>

namespace Korrin::AccountSql {

// The connection's cached statement for this text, with the values bound in order; on the connection's thread only.
inline QSqlQuery& statement(SqlConnection& connection, const QByteArray& sql, std::initializer_list<QVariant> values = {})
{
    FERROW_ASSERT_THREAD(connection);
    QSqlQuery& query = *connection.queries().query(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query;
}

[[noreturn]] inline void throwSqlFailed()
{
    throw std::runtime_error("SQL query failed");
}

// A NULL of the given type, for optional columns.
inline QVariant null(QVariant::Type type)
{
    return QVariant(type);
}

// A UTC time read from a timestamp column; null for NULL.
inline QDateTime utcColumn(const QVariant& value)
{
    if (value.isNull())
        return {};
    QDateTime time = value.toDateTime();
    time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace Korrin::AccountSql

// Runs the query and logs a failure with this file, line and operation.
#define ACCOUNT_EXEC(query, operation) ::Korrin::execSql(query, __FILE_NAME__, __LINE__, operation)
// Runs the query; a failure throws std::runtime_error "SQL query failed".
#define ACCOUNT_EXEC_OR_THROW(query, operation)                          \
    do {                                                                 \
        if (!ACCOUNT_EXEC(query, operation))                             \
            ::Korrin::AccountSql::throwSqlFailed();                      \
    } while (false)
