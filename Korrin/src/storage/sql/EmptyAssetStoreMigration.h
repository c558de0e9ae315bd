#pragma once

#include "storage/sql/DBMigration.h"

namespace Korrin {

// The asset store conversion step for an installation whose asset directory holds nothing to
// convert (missing or empty): it succeeds there and refuses, with an error, anywhere else, so
// that the version is never recorded over an older store that was not converted.
class EmptyAssetStoreMigration : public DBMigration {
public:
    EmptyAssetStoreMigration(const QString& assetDirectory, const QString& moduleName, int targetVersion);
    ~EmptyAssetStoreMigration() override;

    bool migrate(SqlConnection& connection) override;

private:
    QString m_assetDirectory;
};

} // namespace Korrin
