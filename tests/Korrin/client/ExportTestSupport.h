#pragma once

#include "Korrin/assets/AssetTestSupport.h"

#include "support/WaitFor.h"

#include "documents/DocumentJSON.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ExportTest {

// A real asset store over its own SQLite database in a temporary directory, started and ready.
class TestStore {
public:
    TestStore()
    {
        connection = std::make_shared<Korrin::SqliteConnection>(dir.filePath(QStringLiteral("accounts.db")));
        if (!connection->init(Korrin::SqlSettings(), {Korrin::assetMigrationsSqlite(QString(), QString())}))
            throw std::runtime_error("asset database did not start");
        store = Korrin::AssetStorage::create(dir.filePath(QStringLiteral("assets")), connection);
        store->waitInit();
    }
    ~TestStore()
    {
        store.reset();
        AssetTest::onWorker(*connection, [] {}); // statements already queued run before the directory goes
    }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    // Imports the content as a verified asset and returns how a document lists it. The import's
    // writer lets go of the item on its own thread after the future is fulfilled; waiting for that
    // leaves the store the item's only holder, so a collection run may delete it.
    Korrin::AssetInfo add(const QByteArray& content, const QString& name)
    {
        const auto item = store->importData(content, name).get();
        const QByteArray publicHash = Korrin::AssetStorage::publicHash(item->privateHash);
        if (!TestSupport::waitFor([&] { return store->item(publicHash).use_count() <= 3; }))
            throw std::runtime_error("the import kept holding the asset");
        return Korrin::AssetInfo{item->privateHash, item->size, name};
    }
    QByteArray contentOf(const QByteArray& privateHash)
    {
        const auto item = store->item(Korrin::AssetStorage::publicHash(privateHash));
        return item ? AssetTest::readFile(item->filePath) : QByteArray();
    }

    Ferrow::TemporaryDir dir;
    std::shared_ptr<Korrin::SqliteConnection> connection;
    std::shared_ptr<Korrin::AssetStorage> store;
};

// The store verifies a completed file on its pool; waits for that.
inline bool waitForVerified(const std::shared_ptr<Korrin::AssetStorage>& store, const QByteArray& privateHash)
{
    const auto item = store->item(Korrin::AssetStorage::publicHash(privateHash));
    return item && TestSupport::waitFor([&item] { return item->verified.load(); });
}

inline QByteArray compressedJson(const QJsonObject& object)
{
    return qCompress(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace ExportTest
