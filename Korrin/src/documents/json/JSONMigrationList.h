#pragma once

#include "documents/json/JSONMigration.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace Korrin {

// The JSON migration steps of one document type, in ascending version order.
class JSONMigrationList {
public:
    explicit JSONMigrationList(const QByteArray& documentType) : documentType(documentType) {}

    // The version a document of the type has after the last step; 0 without steps.
    int32_t lastMigrationVersion() const;

    // Brings both objects, in place, to the last version step by step; changed is set when a step
    // ran (the caller clears it first). False when a step failed or the version has no path.
    bool migrate(QJsonObject& metadata, QJsonObject& nodeData, bool& changed) const;

    // Migrates the two files of a stored document directory in place; the caller holds its lock.
    bool migrate(const QString& directory) const;

    // The "version" of a document-info object: a decimal string, or a number; anything else is 0.
    static int32_t documentVersion(const QJsonObject& metadata);

    QList<std::shared_ptr<JSONMigration>> migrations;
    QByteArray documentType;
};

} // namespace Korrin
