#include "sql/SqlHelpers.h"

#include "ferrow/Trace.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <stdexcept>

namespace Korrin {

QByteArray sqlLogLine(const QString& text)
{
    QStringList parts;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts.join(QLatin1Char(' ')).toUtf8();
}

QByteArray sqlLogLine(const char* text)
{
    return sqlLogLine(QString::fromUtf8(text));
}

bool printSqlErrors(const QSqlQuery& query, const char* file, int line, const char* function)
{
    const QSqlError error = query.lastError();
    if (error.type() == QSqlError::NoError)
        return true;
    Ferrow::Trace::error("%s:%d [%s] # Failed to execute SQL query '%s': %s", file, line, function,
                         sqlLogLine(query.lastQuery()).constData(), sqlLogLine(error.text()).constData());
    return false;
}

bool execSql(QSqlQuery& query, const char* file, int line, const char* function)
{
    query.exec();
    return printSqlErrors(query, file, line, function);
}

QByteArray sqlInsertValues(const SqlColumnValues& values)
{
    if (values.empty())
        return QByteArrayLiteral("DEFAULT VALUES");
    QByteArray columns;
    QByteArray placeholders;
    for (const auto& [column, value] : values) {
        if (!columns.isEmpty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += column;
        placeholders += '?';
    }
    return '(' + columns + ") VALUES (" + placeholders + ')';
}

QByteArray sqlUpdateValues(const SqlColumnValues& values)
{
    if (values.empty())
        throw std::invalid_argument("Need to have at least one value to update");
    QByteArray assignments;
    for (const auto& [column, value] : values) {
        if (!assignments.isEmpty())
            assignments += ", ";
        assignments += column + " = ?";
    }
    return assignments;
}

void sqlBind(QSqlQuery& query, const SqlColumnValues& values)
{
    for (const auto& [column, value] : values)
        query.addBindValue(value);
}

QString unsharedCopy(const QString& text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

QString sqlIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace Korrin
