#pragma once

#include "assets/AssetMigration.h"

#include <QList>

namespace Korrin {

// The asset store migration of the PostgreSQL database (core version 13): rewrites the asset references
// of the canvas node tables and records the documents' new preview hashes.
class AssetMigrationPsql : public AssetMigration {
public:
    using AssetMigration::AssetMigration;
    ~AssetMigrationPsql() override;

    bool migrate(SqlConnection& connection) override;

protected:
    void migrateSingleAsset(SqlConnection& connection, const QString& sha512, const QByteArray& publicHash) override;

private:
    QHash<QString, QList<QByteArray>> m_previewsByOldHash;
};

} // namespace Korrin
