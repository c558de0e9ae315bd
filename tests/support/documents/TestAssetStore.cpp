#include "support/documents/TestAssetStore.h"

#include "support/WaitFor.h"

#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <stdexcept>

namespace TestSupport {

TestAssetStore::TestAssetStore()
    : m_sql(std::make_shared<Korrin::SqliteConnection>(m_dir.path() + QStringLiteral("/assets.db")))
{
    if (!m_sql->init(Korrin::SqlSettings(), {Korrin::assetMigrationsSqlite(QString(), QString())}))
        throw std::runtime_error("TestAssetStore: the asset database did not start");
    m_store = Korrin::AssetStorage::create(m_dir.path() + QStringLiteral("/assets"), m_sql);
    m_store->waitInit();
}

TestAssetStore::~TestAssetStore()
{
    m_store.reset();
    m_sql->stop();
}

Korrin::AssetStorage::ItemPtr TestAssetStore::registerItem(const QByteArray& content, const QString& fileName)
{
    const QByteArray privateHash = Korrin::AssetStorage::privateHashData(content);
    return m_store->createOrFindItem(privateHash, Korrin::AssetStorage::publicHash(privateHash),
                                     uint64_t(content.size()), fileName);
}

Korrin::AssetStorage::ItemPtr TestAssetStore::importComplete(const QByteArray& content, const QString& fileName)
{
    Futures::Future<Korrin::AssetStorage::ItemPtr> imported = m_store->importData(content, fileName);
    if (!waitFor([&imported] { return imported.isReady(); }, std::chrono::milliseconds(10000)))
        throw std::runtime_error("TestAssetStore: the import did not finish");
    return std::move(imported).get();
}

} // namespace TestSupport
