#pragma once

#include "documents/json/JSONMigrationList.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

namespace Korrin {

// The process-wide registry of JSON migration lists by document type. Libraries fill it while they
// load; afterwards it is only read, so it takes no lock.
class JSONMigrations {
public:
    static JSONMigrations& instance();

    // Sets the type's list, replacing an earlier one.
    void addMigrationList(const QByteArray& documentType, std::shared_ptr<JSONMigrationList> list);
    // The type's list, or null.
    std::shared_ptr<JSONMigrationList> documentMigrations(const QByteArray& documentType) const;

    // Brings a stored document directory to the current version of its type, under the
    // directory's lock file. Throws std::runtime_error when the lock cannot be taken.
    bool migrate(const QString& directory) const;

    // Document directories that a migration changed and rewrote since the process started.
    static int64_t migrationCount();
    // Counts one rewritten directory.
    static void countMigration();

private:
    JSONMigrations();

    std::map<QByteArray, std::shared_ptr<JSONMigrationList>> m_lists;
};

} // namespace Korrin
