#pragma once

#include "ferrow/Mutex.h"
#include "sql/DBMigration.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

namespace Ferrow {
class BGThread;
}

namespace Korrin {

// Moves an older asset store (files named "<n>-<SHA-512>[.suffix]") into the content-addressed store,
// once, as a database migration step on the SQL thread: hashes the files on every core, builds the
// table asset_files, moves each file to its new name and has the variants rewrite the references.
// Each file is moved before anything refers to its new name; when the step fails the files moved
// so far are moved back, so the step can run again.
class AssetMigration : public DBMigration {
public:
    AssetMigration(const QString& assetDirectory, const QString& moduleName, int targetVersion);
    ~AssetMigration() override;

    bool migrate(SqlConnection& connection) override;
    // The new public hash of the document's preview, or empty.
    QByteArray documentPreview(const QByteArray& documentId) const;

protected:
    virtual void migrateSingleAsset(SqlConnection& connection, const QString& sha512, const QByteArray& publicHash) = 0;
    virtual void finalize(SqlConnection& connection);
    void recordPreview(const QByteArray& documentId, const QByteArray& publicHash);

    const QString m_assetDirectory;
    const std::shared_ptr<Ferrow::BGThread> m_pool;

private:
    struct Item;
    mutable Ferrow::Mutex m_previewMutex;
    QHash<QByteArray, QByteArray> m_documentPreviews LOCKING_GUARDED_BY(m_previewMutex);
};

} // namespace Korrin
