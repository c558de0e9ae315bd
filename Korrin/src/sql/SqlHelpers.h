#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class QSqlQuery;

namespace Korrin {

// Column names and values of one INSERT or UPDATE, in statement order.
using SqlColumnValues = std::vector<std::pair<QByteArray, QVariant>>;

// The text on one line for the log: its lines (PostgreSQL's DETAIL and HINT, the driver's "QPSQL:"
// part, a statement written over several lines) joined by single spaces, so one failure is one entry.
QByteArray sqlLogLine(const QString& text);
QByteArray sqlLogLine(const char* text);

// True when the query's last error is none; otherwise logs the failure with the caller's file,
// line and operation, the SQL text and the driver's error, and returns false.
bool printSqlErrors(const QSqlQuery& query, const char* file, int line, const char* function);
// Executes the query; success is the query's error state afterwards (see printSqlErrors).
bool execSql(QSqlQuery& query, const char* file, int line, const char* function);

// "(a, b) VALUES (?, ?)", or "DEFAULT VALUES" for no pairs. Column names are used as given.
QByteArray sqlInsertValues(const SqlColumnValues& values);
// "a = ?, b = ?"; throws std::invalid_argument when there is nothing to update.
QByteArray sqlUpdateValues(const SqlColumnValues& values);
// Binds the values positionally, in the order that built the statement.
void sqlBind(QSqlQuery& query, const SqlColumnValues& values);

// A copy with storage of its own. Texts handed to a Qt database are released by the worker thread
// inside Qt; an unshared copy keeps that release from racing the caller's copies.
QString unsharedCopy(const QString& text);

// The name as a quoted SQL identifier: double quotes around it, inner double quotes doubled.
QString sqlIdentifier(const QString& name);

} // namespace Korrin
