#pragma once

#include "Korrin/assets/AssetTestSupport.h"

#include "support/WaitFor.h"
#include "support/assets/SqliteAssetStore.h"

#include "documents/DocumentJSON.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ExportTest {

// A real asset store over its own SQLite database in a temporary directory, started and ready.
class TestStore : public TestSupport::SqliteAssetStore {
public:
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
