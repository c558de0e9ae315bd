#pragma once

#include "config/Settings.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace Korrin {

// The JSON-store half of the server backup: links (or copies) the two files of each complete document
// directory under that directory's lock, copies its downloads and the account database, collects the
// assets the documents use, and puts a backup's documents and accounts back (as copies). Works on the
// store's directory, not through a running store.
class ServerBackupJSON {
public:
    explicit ServerBackupJSON(const Settings& settings);

    static QString documentsDirname(const QString& path);
    static QString accountsFilename(const QString& path);

    void dumpDocuments(const QString& target) const;
    // Writes the store's "users.db" into the backup through SQLite's online backup, when there is one.
    void dumpAccounts(const QString& path) const;
    // The asset hashes that the stored documents refer to. Throws std::runtime_error when the
    // document types cannot be loaded.
    static QSet<QByteArray> usedAssets(const QString& root);

    // Refuses a backup whose documents or account database are cut short or damaged.
    void validateDocuments(const QString& source) const;
    void validateAccounts(const QString& path) const;
    // Empties the store root; the account database stays until a backup's one replaces it.
    void cleanDocuments() const;
    void loadDocuments(const QString& source) const;
    void loadAccounts(const QString& path) const;

private:
    QString root() const;

    Settings m_settings;
};

} // namespace Korrin
