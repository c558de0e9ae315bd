/*
 * Deletes node rows either as one subtree or as a sweep over the whole database. The sweep loads
 * all ids and host ids, links them into an in-memory graph, marks what the document roots reach
 * and deletes the rest, then cleans the side tables. Its steps must keep that order, because a
 * node counts as garbage simply by not having been marked.
 */
#include "storage/sql/PsqlNodeRows.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlArrayText.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"
#include "storage/sql/PsqlNodeStatements.h"

#include <QHash>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <stdexcept>
#include <vector>

namespace Korrin {

namespace {

// Throwing is essential for the listings: a failed read of the document roots taken as an empty
// result would leave every node unmarked and have them all deleted.
void runOrThrow(QSqlQuery& query, const QString& sql)
{
    query.prepare(sql);
    if (!execSql(query, "PsqlNodeRows", __LINE__, "deleteUnreferencedNodes"))
        throw std::runtime_error("SQL query failed");
}

} // namespace

bool PsqlNodeRows::deleteSubtree(PsqlConnection& connection, const QByteArray& id)
{
    FERROW_ASSERT_THREAD(connection);
    QSqlQuery* query = connection.queries().query(PsqlNodeStatements::deleteSubtree());
    query->bindValue(QStringLiteral(":id"), QString::fromUtf8(id));
    return execSql(*query, "PsqlNodeRows", __LINE__, "deleteSubtree");
}

void PsqlNodeRows::deleteUnreferencedNodes(PsqlConnection& connection)
{
    FERROW_ASSERT_THREAD(connection);
    // Children are positions in the nodes vector, not pointers, so they stay valid while the
    // vector grows.
    struct Node {
        std::vector<int> children;
        bool visited = false;
    };
    QSqlQuery rows(connection.database());
    rows.setForwardOnly(true);
    runOrThrow(rows, QStringLiteral("SELECT id, host_node_id FROM nodes"));
    // Maps an id to its position, which is the same in nodes and ids; the two vectors must grow
    // together.
    QHash<QByteArray, int> index;
    std::vector<Node> nodes;
    std::vector<QByteArray> ids;
    std::vector<std::pair<int, QByteArray>> parents;
    while (rows.next()) {
        const QByteArray id = rows.value(0).toByteArray();
        // Several rows can carry the same id. They share one entry, but each adds its own parent
        // link, so reaching any one of them keeps the id.
        auto found = index.constFind(id);
        if (found == index.constEnd()) {
            found = index.insert(id, int(nodes.size()));
            nodes.emplace_back();
            ids.push_back(id);
        }
        parents.emplace_back(found.value(), rows.value(1).toByteArray());
    }
    rows.finish();
    // Linking waits until all rows are read, since a child may be listed before its host. With
    // rows (b, host a) and then (a), b's host has no position yet when b is read. A host id
    // without an entry adds no link.
    for (const auto& [node, parent] : parents) {
        const auto host = index.constFind(parent);
        if (host != index.constEnd())
            nodes[host.value()].children.push_back(node);
    }
    QSqlQuery roots(connection.database());
    roots.setForwardOnly(true);
    runOrThrow(roots, QStringLiteral("SELECT root_node_id FROM documents"));
    std::vector<int> stack;
    while (roots.next()) {
        if (roots.isNull(0))
            continue;
        const auto root = index.constFind(roots.value(0).toByteArray());
        if (root == index.constEnd())
            continue;
        stack.push_back(root.value());
        while (!stack.empty()) {
            Node& node = nodes[stack.back()];
            stack.pop_back();
            // A node reachable from two hosts can be pushed twice before it is first popped. This
            // test drops the second visit and also ends a walk around a cycle of hosts.
            if (node.visited)
                continue;
            node.visited = true;
            for (const int child : node.children)
                if (!nodes[child].visited)
                    stack.push_back(child);
        }
    }
    roots.finish();
    // With no document roots at all, every listed node ends up here.
    QStringList unreferenced;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i].visited)
            unreferenced.append(QString::fromUtf8(ids[i]));
    if (!unreferenced.isEmpty()) {
        // One statement however many there are; the ids travel as one bound array value.
        QSqlQuery remove(connection.database());
        remove.prepare(QStringLiteral("DELETE FROM nodes WHERE id = ANY(CAST(:ids AS text[]))"));
        remove.bindValue(QStringLiteral(":ids"), PsqlArrayText::literal(unreferenced));
        // A failure at this point does not throw, so the side tables are still cleaned.
        if (execSql(remove, "PsqlNodeRows", __LINE__, "deleteUnreferencedNodes"))
            Ferrow::Trace::warning("DocumentStoragePSQL::deleteUnreferencedNodes # Deleted %d unreferenced nodes",
                                   int(unreferenced.size()));
    }
    // The first failing table throws, which leaves the tables after it untouched.
    for (const char* table : {"document_auxiliary_assets", "document_referenced_assets", "document_password_changes",
                              "document_passwords"}) {
        QSqlQuery query(connection.database());
        runOrThrow(query, QStringLiteral("DELETE FROM %1 WHERE document_id NOT IN (SELECT id FROM documents)")
                              .arg(QLatin1String(table)));
    }
}

} // namespace Korrin
