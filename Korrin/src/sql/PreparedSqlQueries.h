#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <map>
#include <memory>
#include <set>

namespace Korrin {

// The prepared statements of one SQL connection, keyed by their exact SQL text. Lives on the
// connection's worker thread and is destroyed there before the database closes.
class PreparedSqlQueries {
public:
    explicit PreparedSqlQueries(QSqlDatabase& database);
    ~PreparedSqlQueries();
    PreparedSqlQueries(const PreparedSqlQueries&) = delete;
    PreparedSqlQueries& operator=(const PreparedSqlQueries&) = delete;

    // The cached statement for this text, prepared on first use; never null. A statement whose
    // preparation failed stays cached, and its executions fail.
    QSqlQuery* query(const QByteArray& sql);
    // Prepares the query; a failure is logged once per distinct SQL text.
    bool prepareOrReport(QSqlQuery& query, const QByteArray& sql);

    // "SELECT id FROM nodes WHERE host_node_id = :id"
    QSqlQuery* selectIdFromNodes();
    // "DELETE FROM nodes WHERE id = :id"
    QSqlQuery* deleteFromNodes();

    void clear();

private:
    QSqlDatabase& m_database;
    std::map<QByteArray, QSqlQuery> m_cache;
    std::unique_ptr<QSqlQuery> m_selectIdFromNodes;
    std::unique_ptr<QSqlQuery> m_deleteFromNodes;
    std::set<QByteArray> m_reported;
};

} // namespace Korrin
