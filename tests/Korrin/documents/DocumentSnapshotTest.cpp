/*
 * Checks the JSON snapshot of a document: compressed info and node texts plus a list of the assets
 * it uses. A snapshot is asked for with a callback and delivered through the main-thread executor,
 * which the tests run by hand, so they can tell an early answer from a late one. A request on a
 * document whose tree is not loaded waits for the load and is then answered once.
 */
#include "DocumentChannelFixture.h"

#include "support/documents/TestAssetStore.h"

#include "assets/AssetStorage.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "documents/DocumentJSON.h"
#include "documents/ServerAttributeSimple.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <optional>

using namespace Korrin;

namespace {

// Unpacks and parses one snapshot text. Text that cannot be parsed comes back as an empty object,
// so a test should look for a value it expects and not only for absent ones.
QJsonObject inflated(const QByteArray& compressed)
{
    return QJsonDocument::fromJson(qUncompress(compressed)).object();
}

// A document's snapshot through the main-thread executor the test drives.
class DocumentSnapshotTest : public DocumentChannelFixture
{
protected:
    // Chooses between two entry points: requestDocumentJSON, which can wait for a load, and
    // deliverJSON. The callback writes to a local variable, so it has to run before this method
    // returns.
    std::optional<DocumentJSON> snapshot(const std::shared_ptr<ServerDocument>& document, bool request = true)
    {
        std::optional<DocumentJSON> result;
        const auto done = [&result](const DocumentJSON& json) { result = json; };
        if (request)
            document->requestDocumentJSON(server->channelMainThreadExecutor(), done);
        else
            document->deliverJSON(server->channelMainThreadExecutor(), done);
        // The answer must not arrive inside the call, even if the document is ready; callers may
        // count on the callback coming later.
        EXPECT_FALSE(result) << "answered before the executor ran";
        EXPECT_TRUE(server->runUntil([&result] { return result.has_value(); }));
        return result;
    }

    static std::shared_ptr<ServerNode> addNode(const std::shared_ptr<ServerDocument>& document, const QByteArray& name,
                                               const QByteArray& type)
    {
        auto node = std::make_shared<ServerNode>(document.get());
        node->name = name;
        node->type = type;
        // Derived from the name, for example "guid-f1", so nodes in one document need different
        // names.
        node->guid = "guid-" + name;
        document->rootNode()->addChildNode(node, false);
        return node;
    }
    // An asset attribute naming the asset by its public hash, as clients write it.
    static void setAsset(const std::shared_ptr<ServerNode>& node, const QByteArray& name, const QByteArray& publicHash)
    {
        Brisko::BundleCore bundle;
        Brisko::BundleWriterCore writer(bundle);
        // The value is the hash as hexadecimal text, not as raw bytes. The Asset type id given to
        // the attribute is what marks this text as an asset reference.
        writer.write(QString::fromLatin1(publicHash.toHex()));
        const std::shared_ptr<ServerDocument> document = node->document();
        node->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), name, bundle.bytes(),
                                                                        uint32_t(Brisko::ValueTypeId::Asset)),
                                false);
    }

    // The server lets go of the asset store before the store is destroyed, and the base teardown
    // comes last because the server is still needed here. Tests without assets pass through the
    // same steps with a null pointer.
    void TearDown() override
    {
        server->setAssetStorage(nullptr);
        assets.reset();
        DocumentChannelFixture::TearDown();
    }

    std::unique_ptr<TestSupport::TestAssetStore> assets;
};

// Without a root node there is nothing to describe, yet the callback still gets an answer, with
// all three parts empty.
TEST_F(DocumentSnapshotTest, ADocumentWithoutARootAnswersEmptyThroughTheExecutor)
{
    const auto document = ServerDocument::create(server->typeRegistry(), server);
    document->setId("no-root");
    const auto json = snapshot(document);
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->info.isEmpty());
    EXPECT_TRUE(json->nodes.isEmpty());
    EXPECT_TRUE(json->assets.isEmpty());
}

// Both texts use the qCompress layout, in which four bytes with the uncompressed length precede
// the data.
TEST_F(DocumentSnapshotTest, TheTextsAreTheStoresTextsWithTheirInflatedLengthFirst)
{
    const auto document = server->addStoredDocument("pf-1", "personal-folder", "Plans");
    const auto folder = addNode(document, "f1", "brevia_folder");
    folder->addChildAttribute(ServerAttributeSimple::createT<QString>(document.get(), "folder-name", QStringLiteral("Q3")),
                              false);
    // The tree is already in memory, so the direct delivery is used here.
    const auto json = snapshot(document, false);
    ASSERT_TRUE(json);
    for (const QByteArray* text : {&json->info, &json->nodes}) {
        ASSERT_GE(text->size(), 4);
        // The prefix is big-endian: a text of 300 bytes would start with 00 00 01 2C.
        EXPECT_EQ(qFromBigEndian<quint32>(text->constData()), quint32(qUncompress(*text).size()));
    }
    EXPECT_TRUE(qUncompress(json->info).contains("\n    \"name\": \"Plans\"")) << "indented info";
    const QJsonObject info = inflated(json->info);
    EXPECT_EQ(info.value(QStringLiteral("type")).toString(), QStringLiteral("personal-folder"));
    EXPECT_FALSE(info.contains(QStringLiteral("preview")));
    const QJsonObject nodes = inflated(json->nodes);
    EXPECT_EQ(nodes.value(QStringLiteral("rootNodeId")).toString(), QStringLiteral("root-pf-1"));
    // The root counts as a node, so one added folder makes two.
    EXPECT_EQ(nodes.value(QStringLiteral("nodes")).toArray().size(), 2);
    EXPECT_TRUE(qUncompress(json->nodes).contains("guid-f1"));
    EXPECT_TRUE(json->assets.isEmpty()) << "no asset store";
}

TEST_F(DocumentSnapshotTest, ARequestWhileTheDocumentLoadsIsAnsweredOnceWithTheLoadedTree)
{
    const auto document = ServerDocument::create(server->typeRegistry(), server);
    document->setId("pf-2");
    document->setDocumentType("personal-folder");
    // Marked as stored but given no root node, the document has to fetch its tree from storage
    // before it can answer.
    document->setStored(true);
    document->setStorage(server->storage());
    int answers = 0;
    std::optional<DocumentJSON> result;
    document->requestDocumentJSON(server->channelMainThreadExecutor(), [&](const DocumentJSON& json) {
        ++answers;
        result = json;
    });
    // The request itself must have started exactly one load, which stays pending until finishLoad
    // is called below.
    ASSERT_EQ(server->storage()->pendingLoads().size(), 1u);
    server->runUntil([] { return true; }); // whatever is queued on the main thread runs
    EXPECT_EQ(answers, 0) << "answered while loading";
    auto root = std::make_shared<ServerNode>(document.get());
    root->name = "root";
    root->type = "node";
    root->guid = "loaded-root";
    // Completes the load with this root, which is what finally allows the waiting request to be
    // answered.
    server->storage()->finishLoad(document, root);
    ASSERT_TRUE(server->runUntil([&] { return answers > 0; }));
    // Runs the queue once more, so that a second, unwanted answer would show up in the count.
    server->runUntil([] { return true; });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(inflated(result->nodes).value(QStringLiteral("rootNodeId")).toString(), QStringLiteral("loaded-root"));
}

// Three nodes name two different assets, but only one entry results: the shared one is listed
// once, and the one the store does not know is left out.
TEST_F(DocumentSnapshotTest, AssetsAreListedOnceEachAndOnlyWhenTheStoreKnowsThem)
{
    assets = std::make_unique<TestSupport::TestAssetStore>();
    server->setAssetStorage(assets->store());
    const auto shared = assets->registerItem("shared image", QStringLiteral("shared.png"));
    const auto preview = assets->registerItem("preview image", QStringLiteral("preview.jpg"));
    const auto document = server->addStoredDocument("canvas-9", "personal-folder", "With assets");
    setAsset(addNode(document, "a", "brevia_folder_item"), "preview", shared->publicHash);
    setAsset(addNode(document, "b", "brevia_folder_item"), "preview", shared->publicHash);
    // A properly formed public hash of data that was never registered, so only the lookup in the
    // store can exclude it.
    const QByteArray unknown = AssetStorage::publicHash(AssetStorage::privateHashData("not in the store"));
    setAsset(addNode(document, "c", "brevia_folder_item"), "preview", unknown);

    struct Case
    {
        const char* name;
        bool entryWithPreview;
        QList<AssetInfo> assets;
    };
    // Attributes refer to an asset by its public hash, while the snapshot lists the private hash
    // with size and file name. The store is what links the two.
    const AssetInfo sharedInfo{shared->privateHash, shared->size, shared->originalFilename};
    const AssetInfo previewInfo{preview->privateHash, preview->size, preview->originalFilename};
    // The order counts in the comparison: assets of the document's own nodes come first, then the
    // preview from its index entry.
    const Case cases[] = {
        {"no folder-tree preview", false, {sharedInfo}},
        {"folder-tree preview", true, {sharedInfo, previewInfo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_shared<ServerNode>(document.get());
        entry->name = "entry";
        entry->type = "canvas_document";
        if (c.entryWithPreview)
            setAsset(entry, "preview", preview->publicHash);
        // The lookup captures the local entry by reference. Each round installs a new one, and it
        // is removed after the loop, before anything could call it with the entry gone.
        server->setIndexEntryLookup([&](const QByteArray& id) { return id == "canvas-9" ? entry : nullptr; });
        const auto json = snapshot(document);
        ASSERT_TRUE(json);
        EXPECT_EQ(json->assets, c.assets);
        const QJsonObject info = inflated(json->info);
        if (c.entryWithPreview)
            EXPECT_EQ(info.value(QStringLiteral("preview")).toString(), QString::fromLatin1(preview->privateHash.toHex()));
        else
            EXPECT_FALSE(info.contains(QStringLiteral("preview")));
    }
    server->setIndexEntryLookup(nullptr);
}

} // namespace
