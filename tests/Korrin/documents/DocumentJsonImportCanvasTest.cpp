/*
 * Checks a canvas import across the reply, the document registry, the storage calls and the index
 * entry at once, since a successful import has to show in all of them and a refused one in none
 * but the reply. The fixture adds an index and its host to the import fixture, and a test can
 * replace the index through newIndex() to start from an empty tree. The server only borrows the
 * index, so it is detached before an index is destroyed.
 */
#include "DocumentJsonImportFixture.h"

#include "support/documents/IndexTestHost.h"
#include "support/documents/TestAssetStore.h"

#include "assets/AssetStorage.h"
#include "documents/ServerIndex.h"

using namespace Korrin;
using namespace ImportTests;

namespace {

// Canvas snapshots imported through the channel into a real server index and a real asset store.
class DocumentJsonImportCanvasTest : public DocumentJsonImportTest
{
protected:
    void SetUp() override
    {
        // The base comes first because the index host is built on the server of that fixture.
        DocumentJsonImportTest::SetUp();
        indexHost = std::make_shared<TestSupport::IndexTestHost>(server);
        newIndex();
    }
    void TearDown() override
    {
        // The server holds a plain pointer to the index, so it is cleared before the index goes.
        // The host follows, and the base is torn down last.
        server->setServerIndex(nullptr);
        index.reset();
        indexHost.reset();
        DocumentJsonImportTest::TearDown();
    }
    // A fresh, empty server index the channel files imported canvases in.
    void newIndex()
    {
        // The assignment below destroys the previous index, so the server must let go of it first.
        server->setServerIndex(nullptr);
        index = ServerIndex::create(indexHost);
        // A fatal assertion leaves this helper only, not the test that called it.
        ASSERT_NE(index, nullptr);
        server->setServerIndex(index.get());
        // The condition is never met and the result is ignored; the call is there for the work it
        // lets the server do.
        server->runUntil([] { return false; }, 0);
    }
    // A registered, stored canvas with that name and a tree, to take a snapshot of.
    std::shared_ptr<ServerDocument> canvasDocument(const QByteArray& id, const QString& name)
    {
        const auto canvas = server->addStoredDocument(id, "qv-brevia", name);
        canvas->setVersion(JSONStorageDocument::currentJSONVersion("qv-brevia"));
        return canvas;
    }
    std::shared_ptr<ServerNode> indexRoot() const { return index->document()->rootNode(); }

    std::shared_ptr<TestSupport::IndexTestHost> indexHost;
    std::unique_ptr<ServerIndex> index;
};

TEST_F(DocumentJsonImportCanvasTest, ACanvasIsFiledWithItsPreviewAndTheAnswerListsTheAssetsTheStoreLacks)
{
    TestSupport::TestAssetStore assets;
    server->setAssetStorage(assets.store());
    // Three states of an asset: received whole, registered without any bytes, and unknown to the
    // store. Only the last two may be asked for in the reply.
    const auto complete = assets.importComplete("complete image", QStringLiteral("complete.png"));
    const auto partial = assets.registerItem("partial image", QStringLiteral("partial.png"));
    const QByteArray unknownPrivate = AssetStorage::privateHashData("not in the store yet");
    ASSERT_TRUE(complete && partial);

    DocumentJSON json = snapshotOf(canvasDocument("cv-src", QStringLiteral("Board")));
    // The snapshot names its preview by private hash, while the index entry is expected to hold
    // the public one, so the import has to translate it.
    json.info = recompressed(json.info, [&](QJsonObject& o) {
        o.insert(QStringLiteral("preview"), QString::fromLatin1(complete->privateHash.toHex()));
    });
    // Four entries for three assets: the partial one is listed twice and must appear once in the
    // reply, which leaves two assets to ask for.
    json.assets = {{complete->privateHash, complete->size, complete->originalFilename},
                   {partial->privateHash, partial->size, partial->originalFilename},
                   {unknownPrivate, 77, QStringLiteral("later.png")},
                   {partial->privateHash, partial->size, partial->originalFilename}};
    receive(importOf(json));
    const auto reply = importResponse();
    ASSERT_TRUE(reply.success) << reply.errorText.toStdString();

    // Only what the store has not received whole is asked for, once each, with the bytes it holds.
    QMap<QByteArray, uint64_t> expected;
    // The reply is keyed by public hash although the message lists private ones.
    expected.insert(partial->publicHash, 0);
    expected.insert(AssetStorage::publicHash(unknownPrivate), 0);
    EXPECT_EQ(reply.assetSizes, expected);
    const auto registered = assets.store()->item(AssetStorage::publicHash(unknownPrivate));
    ASSERT_NE(registered, nullptr) << "an asset the store lacked is registered for the upload";
    // The size is the one declared in the message, as no byte of this asset has arrived yet.
    EXPECT_EQ(registered->size, 77u);

    const auto imported = server->documents()->findDocumentById(kNewId);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->documentType(), "qv-brevia");
    EXPECT_EQ(imported->name(), QStringLiteral("Board"));
    const auto entry = index->findNodeForCanvas(kNewId);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->parent(), indexRoot()) << "no folder given: filed at the root";
    EXPECT_EQ(index->findNodeByGuid(entry->guid), entry);
    EXPECT_EQ(entry->intAttribute("owner"), std::optional<int>(alice.id));
    EXPECT_EQ(entry->stringAttribute("preview"), std::optional<QString>(QString::fromLatin1(complete->publicHash.toHex())));
    EXPECT_EQ(server->storage()->calls("addDocumentToStorage " + QByteArray(kNewId)).size(), 1u);
}

TEST_F(DocumentJsonImportCanvasTest, ACanvasThatCannotBeFiledOrRegisteredLeavesNoEntryAndNoDocument)
{
    const auto source = canvasDocument("cv-src", QStringLiteral("Board"));
    const DocumentJSON json = snapshotOf(source);
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        QByteArray folderId;
        QString text;
    };
    // Stays null until the last case registers a document under the new id. The registry check in
    // the loop therefore expects nothing in the first two cases and this very document in the
    // third, which has to remain last.
    std::shared_ptr<ServerDocument> occupant;
    const Case cases[] = {
        {"folder not in the index", [] {}, "no-such-folder", QStringLiteral("Failed to find folder no-such-folder")},
        {"a canvas of the same name in the folder",
         [&] {
             // Files the source itself, whose name "Board" is also the name in the snapshot. The
             // permission check is skipped so that the set-up doesn't depend on Alice's rights.
             ActingUser owner;
             owner.user.id = alice.id;
             ASSERT_TRUE(index->createCanvasDocument(source, owner, {}, ServerIndex::CreateFlag::SkipPermissionCheck)
                             .hasValue());
         },
         {}, QStringLiteral("The folder already contains a canvas with the same name")},
        // Filed first, then refused by the registry: the entry is taken out again.
        {"the id already registered",
         [&] { occupant = server->addStoredDocument(kNewId, "personal-folder", QStringLiteral("Other")); }, {},
         QStringLiteral("Importing failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newIndex();
        c.prepare();
        // Counted after the preparation, because the case with the same name adds an entry of its
        // own that must survive the refused import.
        const size_t entriesBefore = indexRoot()->children().size();
        connect(alice);
        // Registering the occupant is part of the set-up, so the record is emptied before the
        // import to make the final check cover the import alone.
        server->storage()->clear();
        MessageDocumentJSONImport message = importOf(json);
        message.folderId = c.folderId;
        receive(message);
        const auto reply = importResponse();
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.errorText, c.text);
        EXPECT_EQ(indexRoot()->children().size(), entriesBefore);
        EXPECT_EQ(index->findNodeForCanvas(kNewId), nullptr);
        EXPECT_EQ(server->documents()->findDocumentById(kNewId), occupant);
        EXPECT_TRUE(server->storage()->calls("addDocumentToStorage").empty());
    }
}

} // namespace
