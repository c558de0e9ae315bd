#include "sql/PreparedSqlQueries.h"

#include "ferrow/Trace.h"
#include "sql/SqlHelpers.h"

#include <QSqlError>

namespace Korrin {

PreparedSqlQueries::PreparedSqlQueries(QSqlDatabase& database)
    : m_database(database)
{
}

PreparedSqlQueries::~PreparedSqlQueries() = default;

QSqlQuery* PreparedSqlQueries::query(const QByteArray& sql)
{
    auto it = m_cache.find(sql);
    if (it != m_cache.end())
        return &it->second;
    it = m_cache.try_emplace(sql, m_database).first;
    it->second.setForwardOnly(true);
    prepareOrReport(it->second, sql);
    return &it->second;
}

bool PreparedSqlQueries::prepareOrReport(QSqlQuery& query, const QByteArray& sql)
{
    // Decoded as UTF-8 so that non-ASCII quoted identifiers reach the database as written.
    if (query.prepare(QString::fromUtf8(sql.constData())))
        return true;
    if (m_reported.insert(sql).second)
        Ferrow::Trace::error("PreparedSqlQueries # Failed to prepare SQL query '%s': %s", sql.constData(),
                             sqlLogLine(query.lastError().text()).constData());
    return false;
}

QSqlQuery* PreparedSqlQueries::selectIdFromNodes()
{
    if (!m_selectIdFromNodes) {
        m_selectIdFromNodes = std::make_unique<QSqlQuery>(m_database);
        m_selectIdFromNodes->setForwardOnly(true);
        prepareOrReport(*m_selectIdFromNodes, QByteArrayLiteral("SELECT id FROM nodes WHERE host_node_id = :id"));
    }
    return m_selectIdFromNodes.get();
}

QSqlQuery* PreparedSqlQueries::deleteFromNodes()
{
    if (!m_deleteFromNodes) {
        m_deleteFromNodes = std::make_unique<QSqlQuery>(m_database);
        prepareOrReport(*m_deleteFromNodes, QByteArrayLiteral("DELETE FROM nodes WHERE id = :id"));
    }
    return m_deleteFromNodes.get();
}

void PreparedSqlQueries::clear()
{
    m_cache.clear();
    m_selectIdFromNodes.reset();
    m_deleteFromNodes.reset();
    m_reported.clear();
}

} // namespace Korrin
