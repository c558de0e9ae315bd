/*
 * Imports data and files into the asset store and deletes them again, checking the item, the file
 * on disk and the database row. An import leads to an item found by the public hash of its
 * content, so importing the same content twice yields the same item. Deletion spares items that
 * someone still holds and removes files in the background, so the tests wait for its effects. A
 * last test covers the trace helper that cuts a caller's name out of its full signature.
 */
#include "AssetTestSupport.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "assets/AssetCacheDebug.h"
#include "assets/AssetWriterSync.h"

#include <QFileInfo>

using namespace Korrin;
using namespace AssetTest;

namespace {

class AssetImportTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        start();
    }
    // Takes the future over and blocks until the import is done. An error stored in it is thrown
    // again here, which the EXPECT_THROW checks rely on.
    static AssetStorage::ItemPtr await(Futures::Future<AssetStorage::ItemPtr> future)
    {
        return std::move(future).get();
    }
};

TEST_F(AssetImportTest, ImportDataStoresAndResumes)
{
    const QByteArray content = bytes(70000, 1);
    // Half of it is already there from an earlier transfer.
    auto held = store->createOrFindItem(QByteArray(), publicHashOf(content), content.size(), QStringLiteral("x.bin"));
    ASSERT_TRUE(store->createAssetWriterSync(held->publicHash, 0)->writeSync(content.left(35000)));
    const auto item = await(store->importData(content, QStringLiteral("x.bin")));
    // Same pointer, not just the same content: the import carried on with the half-filled item,
    // first 35000 of 70000 bytes, instead of making a second one.
    ASSERT_EQ(item, held);
    EXPECT_TRUE(item->verified);
    EXPECT_EQ(readFile(item->filePath), content);
    // Importing it again returns the verified item as it is.
    EXPECT_EQ(await(store->importData(content, QStringLiteral("y.bin"))), item);
}

TEST_F(AssetImportTest, ImportFileCopiesOrMoves)
{
    const QByteArray content = bytes(100000, 2);
    const QString source = dir.filePath(QStringLiteral("upload.png"));
    writeFile(source, content);
    const auto item = await(store->importFile(source, QStringLiteral("upload.png"), 0));
    EXPECT_TRUE(item->verified);
    // The suffix comes from the name passed in with the import.
    EXPECT_TRUE(item->filePath.endsWith(QStringLiteral(".png")));
    EXPECT_TRUE(QFileInfo::exists(source));
    // The store holds it all: no copy, and with Move the source goes.
    EXPECT_EQ(await(store->importFile(source, QStringLiteral("again.png"), 0)), item);
    EXPECT_TRUE(QFileInfo::exists(source));
    // The content is already stored, so the item comes back as before, but Move still takes the
    // source away.
    EXPECT_EQ(await(store->importFile(source, QString(), AssetStorage::Move)), item);
    EXPECT_FALSE(QFileInfo::exists(source));

    const QByteArray other = bytes(5000, 3);
    const QString temporary = dir.filePath(QStringLiteral("tmp.bin"));
    writeFile(temporary, other);
    const auto moved = await(store->importFile(temporary, QStringLiteral("t.bin"), AssetStorage::Move));
    EXPECT_TRUE(moved->verified);
    EXPECT_EQ(readFile(moved->filePath), other);
    EXPECT_FALSE(QFileInfo::exists(temporary));
}

TEST_F(AssetImportTest, ImportFileEdgeCases)
{
    const QString empty = dir.filePath(QStringLiteral("empty"));
    writeFile(empty, QByteArray());
    const auto item = await(store->importFile(empty, QStringLiteral("empty"), 0));
    EXPECT_EQ(item->size, 0u);
    // For an empty file the flag may be set after the future is ready, so the test waits for it
    // before it uses the item again.
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->verified.load(); }));

    // A path inside the store that carries a store name is that item, or broken.
    EXPECT_EQ(await(store->importFile(item->filePath, QString(), AssetStorage::Move)), item);
    // Source and stored file are the same here, so Move must not delete it.
    EXPECT_TRUE(QFileInfo::exists(item->filePath));
    // The file has the name an item would have, but the store knows no such item. The import fails
    // and leaves the file in place.
    const QString stray = pathFor(publicHashOf("stray"));
    writeFile(stray, "stray");
    EXPECT_THROW(await(store->importFile(stray, QString(), 0)), std::runtime_error);
    EXPECT_TRUE(QFileInfo::exists(stray));

    EXPECT_THROW(await(store->importFile(dir.filePath(QStringLiteral("missing")), QString(), 0)), std::runtime_error);
    // None of the failed imports may leave an item behind; the one counted is the empty file.
    EXPECT_EQ(store->items().size(), 1u);
}

TEST_F(AssetImportTest, DeleteAssetsKeepsItemsInUseAndDeletesTheRest)
{
    // Holding this pointer to the end of the test is what counts as in use.
    const auto kept = await(store->importData("kept", QString()));
    auto gone = await(store->importData("gone", QStringLiteral("g.txt")));
    // Path and hash are copied now, because the pointer is given up before the deletion.
    const QString gonePath = gone->filePath;
    const QByteArray goneHash = gone->publicHash;
    // The writer, its completion and the queued insert let the item go; then only the store and the test hold it.
    ASSERT_TRUE(TestSupport::waitFor([&] { return gone.use_count() == 2; }));
    gone.reset();
    const QByteArray unknown = publicHashOf("never stored");
    std::unordered_set<QByteArray> hashes{kept->publicHash, goneHash, unknown};
    {
        TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
        store->deleteAssets(hashes);
        // The set is changed in place: the hash of the item in use is taken out, while the deleted
        // one and the unknown one stay.
        EXPECT_EQ(hashes, (std::unordered_set<QByteArray>{goneHash, unknown}));
        EXPECT_FALSE(store->item(goneHash));
        EXPECT_TRUE(store->item(kept->publicHash));
        // The item is gone from the store as soon as the call returns, but its file disappears
        // later.
        ASSERT_TRUE(TestSupport::waitFor([&] { return !QFileInfo::exists(gonePath); }));
        ASSERT_TRUE(trace.waitFor("Deleting asset " + gonePath.toUtf8(), 5000));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(kept->filePath));
}

TEST(AssetCacheDebugTest, TracesTheQualifiedNameOfTheCaller)
{
    struct Case {
        const char* function;
        const char* name;
    } cases[] = {
        {"void Korrin::AssetStorage::deleteAssets(std::unordered_set<QByteArray>&)", "Korrin::AssetStorage::deleteAssets"},
        {"void __cdecl Korrin::AssetCache::run(int)", "Korrin::AssetCache::run"},
        {"Korrin::f(int a, int b)", "Korrin::f"},
        {"plainName", "plainName"},
    };
    // The name is the part between the last blank before the parenthesis and the parenthesis
    // itself, so return type and calling convention drop out. Blanks among the parameters do not
    // matter, and a text with no parenthesis is returned whole.
    for (const auto& c : cases)
        EXPECT_EQ(assetCacheFunctionName(c.function), QByteArray(c.name)) << c.function;

    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    assetCacheDebug("void Korrin::AssetStorage::deleteAssets(std::unordered_set<QByteArray>&)", "%d", 3);
    const auto messages = trace.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The message joins the shortened name, " # " and the formatted text, here "%d" with 3.
    EXPECT_EQ(messages[0].text, QByteArray("Korrin::AssetStorage::deleteAssets # 3"));
    EXPECT_EQ(messages[0].module, QByteArray("AssetCache"));
    EXPECT_EQ(messages[0].severity, Ferrow::Trace::Debug);
}

} // namespace
