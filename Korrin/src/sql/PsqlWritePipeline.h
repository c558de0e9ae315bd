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
// bound, one round trip and one commit for the lot. When one statement fails, the others are run
// again one by one, so every write is either stored or logged as failed, never dropped unseen.
class PsqlWritePipeline {
public:
    struct Write {
        // Placeholders "?" (positional) or ":name" (named), as for a QSqlQuery.
        QByteArray sql;
        QVariantList positional;
        QList<QPair<QString, QVariant>> named;
        // Called on the worker with whether the write was stored; may be empty.
        std::function<void(bool)> done;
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
