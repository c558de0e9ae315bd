#pragma once

#include "core/DocumentPasswordType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace Korrin {

class PsqlConnection;

// The rows of one document in "documents" and its password tables, written on the connection's
// worker thread from values copied on the main thread. Every value is bound; failures are logged.
class PsqlDocumentRows {
public:
    struct Password {
        QByteArray scheme;
        QByteArray salt;
        QByteArray hash;
    };
    struct Document {
        QByteArray id;
        QString name;
        QByteArray type;
        int version = 0;
        // One of the four state names, or empty.
        QString state;
        // Invalid for a time stamp that is not set: stored as NULL.
        QDateTime created;
        QDateTime modified;
        uint64_t size = 0;
        QByteArray rootNodeId;
        Password mainPassword;
        Password accessPassword;
    };

    // Inserts the row unless the id is taken, then each password that is set; true when inserted.
    static bool insert(PsqlConnection& connection, const Document& document);
    // The updates, the removal and the password: true when every statement ran (failures are logged).
    static bool updateState(PsqlConnection& connection, const QByteArray& id, const QString& state);
    static bool updateMetadata(PsqlConnection& connection, const QByteArray& id, uint64_t size,
                               const QDateTime& modified);
    static bool updateName(PsqlConnection& connection, const QByteArray& id, const QString& name);
    static bool updateRootNode(PsqlConnection& connection, const QByteArray& id, const QByteArray& rootNodeId);
    // The row, its node tree from the stored root, and its rows in the side tables.
    static bool remove(PsqlConnection& connection, const QByteArray& id);
    // Every document and node row.
    static bool clear(PsqlConnection& connection);
    // Creates the password row when missing, stores the record and appends one change row.
    static bool savePassword(PsqlConnection& connection, const QByteArray& id, const Password& password,
                             DocumentPasswordType type);
};

} // namespace Korrin
