#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

namespace Korrin {

class PsqlConnection;

// Writes of the document store sent to the server in one pipeline: every statement with its values
// bound, one round trip and one commit for the lot. When the server refuses one statement, each
// store operation is run again in a transaction of its own, so every write is either stored or
// logged as failed, never dropped unseen. Writes that meet a lost session wait for it to come back
// and run again, in order; only a stop of the connection ends that wait, and they then fail. Each lot
// runs in a transaction whose id is read before its commit is sent: when the session goes after the
// commit was sent, the next session asks the server whether it was made, and a made commit is not
// run a second time.
class PsqlWritePipeline {
public:
    struct Write {
        // Placeholders "?" (positional) or ":name" (named), as for a QSqlQuery.
        QByteArray sql;
        QVariantList positional;
        QList<QPair<QString, QVariant>> named;
        // Called on the worker with whether the write was stored; may be empty.
        std::function<void(bool)> done;
        // Stored in one transaction with the write after it: the rows of one store operation.
        bool withNext = false;
    };

    // Worker thread: runs the writes in order; per write whether it was stored.
    static std::vector<bool> run(PsqlConnection& connection, const std::vector<Write>& writes);
    // Worker thread, inside an open transaction: the writes in one round trip, the first failure
    // logged; the rest then count as not stored, as the transaction can only be rolled back. The
    // done callbacks are not called.
    static bool runInTransaction(PsqlConnection& connection, const std::vector<Write>& writes);

    // The statement with "$1", "$2", ... for its placeholders (quoted text and "::" casts left alone)
    // and its values in that order; empty sql when a named value is missing.
    struct Prepared {
        QByteArray sql;
        QVariantList values;
    };
    static Prepared prepare(const Write& write);
};

} // namespace Korrin
