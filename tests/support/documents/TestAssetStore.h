#pragma once

#include "assets/AssetStorage.h"
#include "ferrow/TemporaryDir.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Korrin {
class SqliteConnection;
}

namespace TestSupport {

// A real asset store over its own SQLite database in a temporary directory, for the tests of
// documents that reference assets.
class TestAssetStore
{
public:
    TestAssetStore();
    ~TestAssetStore();
    TestAssetStore(const TestAssetStore&) = delete;
    TestAssetStore& operator=(const TestAssetStore&) = delete;

    const std::shared_ptr<Korrin::AssetStorage>& store() const { return m_store; }
    // An empty item for the content, as an import registers one: nothing received yet.
    Korrin::AssetStorage::ItemPtr registerItem(const QByteArray& content, const QString& fileName);
    // The content stored whole and verified; waits (bounded) for the store's background write.
    Korrin::AssetStorage::ItemPtr importComplete(const QByteArray& content, const QString& fileName);

private:
    Ferrow::TemporaryDir m_dir;
    std::shared_ptr<Korrin::SqliteConnection> m_sql;
    std::shared_ptr<Korrin::AssetStorage> m_store;
};

} // namespace TestSupport
