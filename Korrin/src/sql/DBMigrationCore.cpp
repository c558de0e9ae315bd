#include "sql/DBMigrationCore.h"

#include "ferrow/Trace.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>

namespace Korrin {

namespace {

QString selectVersionSql()
{
    return QStringLiteral("SELECT version FROM %1 WHERE table_name = :table_name")
        .arg(DBMigrationCore::versionsTableName());
}

// One line of an SQL file without its comments; blockComment carries over between lines.
QString stripComments(const QString& line, bool& blockComment)
{
    QString out;
    QChar quote;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = line.at(i);
        const QChar n = i + 1 < size ? line.at(i + 1) : QChar();
        if (blockComment) {
            if (c == QLatin1Char('*') && n == QLatin1Char('/')) {
                blockComment = false;
                ++i;
            }
        } else if (!quote.isNull()) {
            out += c;
            if (c == quote) {
                if (n == quote) {
                    out += n;
                    ++i;
                } else {
                    quote = QChar();
                }
            }
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            out += c;
            quote = c;
        } else if (c == QLatin1Char('-') && n == QLatin1Char('-')) {
            break;
        } else if (c == QLatin1Char('/') && n == QLatin1Char('*')) {
            blockComment = true;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

DBMigrationCore::~DBMigrationCore() = default;

QString DBMigrationCore::versionsTableName()
{
    return QStringLiteral("quadrelle_module_versions");
}

void DBMigrationCore::ensureThatVersionsTableExists(SqlConnection& connection)
{
    if (connection.tableExists(versionsTableName()))
        return;
    const QString sql =
        QStringLiteral("CREATE TABLE %1 (\n  table_name text PRIMARY KEY,\n  version integer NOT NULL\n)")
            .arg(versionsTableName());
    QSqlQuery query(connection.database());
    if (!query.exec(sql))
        Ferrow::Trace::error("DBMigrations::ensureThatVersionsTableExists # table creation failed: \"%s\" (%s)",
                             sqlLogLine(sql).constData(), sqlLogLine(query.lastError().text()).constData());
}

int DBMigrationCore::getModuleVersion(SqlConnection& connection, const QString& module)
{
    ensureThatVersionsTableExists(connection);
    QSqlQuery query(connection.database());
    query.prepare(selectVersionSql());
    query.bindValue(QStringLiteral(":table_name"), module);
    if (!execSql(query, __FILE_NAME__, __LINE__, "getModuleVersion")) {
        Ferrow::Trace::error("DBMigrationCore::getTableVersion # Failed");
        return 0;
    }
    if (query.next())
        return query.value(0).toInt();
    return connection.tableExists(module) ? 1 : 0;
}

bool DBMigrationCore::setModuleVersion(SqlConnection& connection, const QString& module, int version)
{
    ensureThatVersionsTableExists(connection);
    QSqlQuery select(connection.database());
    select.prepare(selectVersionSql());
    select.bindValue(QStringLiteral(":table_name"), module);
    if (!execSql(select, __FILE_NAME__, __LINE__, "setModuleVersion")) {
        Ferrow::Trace::error("DBMigrationCore::setTableVersion # Failed");
        return false;
    }
    const bool exists = select.next();
    select.finish();
    QSqlQuery write(connection.database());
    write.prepare(exists ? QStringLiteral("UPDATE %1 SET version = :version WHERE table_name = :table_name")
                               .arg(versionsTableName())
                         : QStringLiteral("INSERT INTO %1 (table_name,version) VALUES (:table_name,:version)")
                               .arg(versionsTableName()));
    write.bindValue(QStringLiteral(":table_name"), module);
    write.bindValue(QStringLiteral(":version"), version);
    if (!execSql(write, __FILE_NAME__, __LINE__, "setModuleVersion")) {
        Ferrow::Trace::error("DBMigrationCore::setTableVersion # Failed");
        return false;
    }
    return true;
}

bool DBMigrationCore::applyCommands(SqlConnection& connection, const QStringList& statements)
{
    for (const QString& statement : statements) {
        QSqlQuery query(connection.database());
        query.exec(statement);
        printSqlErrors(query, __FILE_NAME__, __LINE__, "applyCommands");
        if (query.lastError().type() != QSqlError::NoError) {
            Ferrow::Trace::error("DBMigrationCore::applyCommands # Failed");
            return false;
        }
    }
    return true;
}

QStringList DBMigrationCore::parseSqlCommands(QIODevice& device)
{
    QStringList statements;
    QString pending;
    bool blockComment = false;
    while (!device.atEnd()) {
        const QByteArray bytes = device.readLine();
        const QString line = QString::fromUtf8(bytes.constData());
        if (!blockComment && line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const QString text = stripComments(line, blockComment).simplified();
        if (text.isEmpty())
            continue;
        if (!pending.isEmpty())
            pending += QLatin1Char('\n');
        pending += text;
        if (text.endsWith(QLatin1Char(';'))) {
            statements.append(pending);
            pending.clear();
        }
    }
    if (!pending.isEmpty())
        statements.append(pending);
    return statements;
}

} // namespace Korrin
