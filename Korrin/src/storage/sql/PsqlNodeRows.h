#pragma once

#include <QByteArray>

namespace Korrin {

class PsqlConnection;

// Node rows across every node table (they all inherit "nodes"), on the connection's worker thread.
class PsqlNodeRows {
public:
    // Deletes the stored node and every stored row below it in one statement: all of them or, when
    // it fails, none.
    static bool deleteSubtree(PsqlConnection& connection, const QByteArray& id);
    // Deletes every node row that no document root reaches (an id stays when any of its rows is
    // reached) and the side-table rows of documents that are gone. A failed listing or side-table
    // deletion throws std::runtime_error "SQL query failed"; the statements before it stay done.
    static void deleteUnreferencedNodes(PsqlConnection& connection);
};

} // namespace Korrin
