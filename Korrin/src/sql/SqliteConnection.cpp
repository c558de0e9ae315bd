#include "sql/SqliteConnection.h"

#include "ferrow/Trace.h"
#include "sql/SqlHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace Korrin {

SqliteConnection::SqliteConnection(const QString& databaseFile)
    : m_databaseFile(databaseFile)
{
}

SqliteConnection::~SqliteConnection()
{
    stop();
}

QSqlDatabase SqliteConnection::initDb(const SqlSettings& settings)
{
    Q_UNUSED(settings);
    QDir().mkpath(QFileInfo(m_databaseFile).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), newConnectionName());
    db.setDatabaseName(unsharedCopy(m_databaseFile));
    return db;
}

bool SqliteConnection::tableExists(const QString& table)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = :name"));
    query.bindValue(QStringLiteral(":name"), table);
    if (!execSql(query, "SqliteConnection", __LINE__, "tableExists") || !query.next()) {
        Ferrow::Trace::error("SqliteConnection::tableExists # query failed");
        return false;
    }
    return query.value(0).toInt() > 0;
}

SqlResult<QSet<QString>> SqliteConnection::tableColumns(const QString& table)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT name FROM pragma_table_info(:table)"));
    query.bindValue(QStringLiteral(":table"), table);
    return columnNames(query);
}

} // namespace Korrin
