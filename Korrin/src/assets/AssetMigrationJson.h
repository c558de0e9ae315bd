#pragma once

#include "assets/AssetDocumentNodeMigration.h"
#include "assets/AssetMigration.h"

namespace Korrin {

// The asset store migration of the JSON storage mode (module "assets", version 1, on the SQLite account
// database): remembers old and new hashes in asset_files_migration and rewrites the node files of the
// stored canvases. With an empty JSON storage root only the files and the table are migrated.
class AssetMigrationJson : public AssetMigration {
public:
    AssetMigrationJson(const QString& jsonStorageRoot, const QString& assetDirectory, const QString& moduleName,
                       int targetVersion);
    ~AssetMigrationJson() override;

protected:
    void migrateSingleAsset(SqlConnection& connection, const QString& sha512, const QByteArray& publicHash) override;
    void finalize(SqlConnection& connection) override;

private:
    void migrateDocument(const QString& directory, const AssetDocumentNodeMigration::HashMap& map);

    const QString m_jsonStorageRoot;
    bool m_migrationTableCreated = false;
    AssetDocumentNodeMigration m_nodeMigration;
};

} // namespace Korrin
