/*
 * Tests how a document mirrors the assets its attributes refer to as nodes in its transient tree.
 * The fixture adds a real asset store and a stored personal folder to the channel fixture, and a
 * recording client notes the calls that the document makes to its subscribers. Tests write an
 * asset's public hash into a "preview" attribute, then look up the matching asset node and the
 * recorded calls. The mirror is exercised in three ways: by changing attributes one at a time, by
 * setting a whole new root, and by an upload event from the store.
 */
#include "DocumentChannelFixture.h"

#include "support/RecordingDocumentSubscriber.h"
#include "support/documents/TestAssetStore.h"

#include "assets/AssetWriterAsync.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"

#include <algorithm>

using namespace Korrin;

namespace {

// A personal folder on a server with a real asset store, subscribed by one recording client (7).
class DocumentAssetReferencesTest : public DocumentChannelFixture
{
protected:
    // The base set-up creates the server, so it runs first. The store is attached before the
    // document is added, and the client subscribes last, so its record starts with an existing
    // document.
    void SetUp() override
    {
        DocumentChannelFixture::SetUp();
        assets = std::make_unique<TestSupport::TestAssetStore>();
        server->setAssetStorage(assets->store());
        document = server->addStoredDocument("pf-assets", "personal-folder", "Assets");
        document->addConnection(&client);
    }
    // Undoes SetUp in reverse. The client is removed while the document still exists, the server
    // forgets the store before the store is destroyed, and the base tear-down comes last because
    // it releases the server used here.
    void TearDown() override
    {
        if (document)
            document->removeConnection(&client);
        document.reset();
        server->setAssetStorage(nullptr);
        assets.reset();
        DocumentChannelFixture::TearDown();
    }

    // A folder item with an empty asset attribute "preview".
    std::shared_ptr<ServerAttributeSimple> previewOf(const QByteArray& name)
    {
        // The attribute is attached to the node before the node joins the tree, and it holds no
        // value yet, so no asset is referenced until point() is called.
        auto node = std::make_shared<ServerNode>(document.get());
        node->name = name;
        node->type = "brevia_folder_item";
        node->guid = "guid-" + name;
        auto attribute = std::make_shared<ServerAttributeSimple>(document.get(), "preview",
                                                                 uint32_t(Brisko::ValueTypeId::Asset));
        node->addChildAttribute(attribute, false);
        document->rootNode()->addChildNode(node, false);
        return attribute;
    }
    // An asset value travels as its text: the public hash in lower-case hexadecimal.
    static QByteArray assetValue(const QByteArray& publicHash)
    {
        // An empty hash becomes an empty text, which the tests use to make an attribute let go of
        // its asset.
        Brisko::BundleCore bundle;
        Brisko::BundleWriterCore writer(bundle);
        writer.write(QString::fromLatin1(publicHash.toHex()));
        return bundle.bytes();
    }
    // Writes the value under the server's own client id, so the change does not count as coming
    // from the recording client 7.
    static void point(const std::shared_ptr<ServerAttributeSimple>& attribute, const QByteArray& publicHash)
    {
        attribute->setSerializedValue(assetValue(publicHash), ServerDataLock::kServerClientId);
    }
    // Gives null when the document has no entry for the hash, so tests can check both that a node
    // appears and that it goes away.
    std::shared_ptr<ServerNode> assetNode(const QByteArray& publicHash) const
    {
        const ServerDocument::AssetNodeItem* item = document->assetNodeItem(publicHash);
        return item ? item->node : nullptr;
    }
    // Gives no value when the attribute is missing or is not a simple one, and an empty optional
    // never equals an expected number or text. The node itself must not be null.
    template <typename T>
    static std::optional<T> value(const std::shared_ptr<ServerNode>& node, const QByteArray& name)
    {
        const auto attribute = node->childAttribute(name);
        ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
        return simple ? simple->value<T>() : std::nullopt;
    }
    // Counts recorded lines that match exactly, so the text must include the hash in hexadecimal
    // and any trailing argument, as in "nodeDeleted <hash> 0".
    size_t callsOf(const QByteArray& line) const
    {
        return size_t(std::count(client.calls().begin(), client.calls().end(), line));
    }

    std::unique_ptr<TestSupport::TestAssetStore> assets;
    std::shared_ptr<ServerDocument> document;
    TestSupport::RecordingDocumentSubscriber client{7};
};

TEST_F(DocumentAssetReferencesTest, AttributesOfOneAssetShareItsNodeUntilTheLastLetsGo)
{
    const auto image = assets->registerItem("image bytes", QStringLiteral("photo.png"));
    const QByteArray hex = image->publicHash.toHex();
    const auto first = previewOf("a");
    const auto second = previewOf("b");
    // The client that points at the asset hears of the asset node too.
    document->setActingConnection(&client);
    point(first, image->publicHash);
    document->setActingConnection(nullptr);
    point(second, image->publicHash);

    const auto node = assetNode(image->publicHash);
    // Fatal, because the node is dereferenced by the checks below.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, hex);
    EXPECT_EQ(node->type, "asset_node");
    EXPECT_EQ(node->parent(), document->assetContainer());
    EXPECT_EQ(document->assetContainer()->parent(), document->transientRootNode());
    EXPECT_EQ(document->assetNodeItem(image->publicHash)->attributes.size(), 2u);
    // Two attributes were set but the node was added once: the second reference joins the existing
    // entry.
    EXPECT_EQ(callsOf("childNodeAdded assets " + hex), 1u);
    // "image bytes" is 11 bytes long. The item is only registered, so its full size is known while
    // the received size is still 0.
    EXPECT_EQ(value<uint64_t>(node, "size"), uint64_t(11));
    EXPECT_EQ(value<uint64_t>(node, "received-size"), uint64_t(0));
    EXPECT_EQ(value<QString>(node, "original-filename"), QStringLiteral("photo.png"));
    EXPECT_EQ(value<uint32_t>(node, "server-state"), 1u) << "idle: nothing received, nobody uploading";
    EXPECT_EQ(document->referencedAssets(), QList<QByteArray>{hex});

    point(first, {});
    EXPECT_EQ(assetNode(image->publicHash), node) << "the second attribute still names it";
    // No deletion may be announced while one reference is left; the same count has to reach 1
    // after the second attribute is cleared.
    EXPECT_EQ(callsOf("nodeDeleted " + hex + " 0"), 0u);
    point(second, {});
    EXPECT_EQ(assetNode(image->publicHash), nullptr);
    EXPECT_EQ(callsOf("nodeDeleted " + hex + " 0"), 1u);
    EXPECT_EQ(callsOf("eraseAllLinks " + hex), 1u);
}

TEST_F(DocumentAssetReferencesTest, AReferenceMovesWithItsAttributeAndUnknownHashesGetNoNode)
{
    const auto a = assets->registerItem("first", QStringLiteral("a.pdf"));
    const auto b = assets->registerItem("second", QStringLiteral("b.pdf"));
    const auto attribute = previewOf("item");
    point(attribute, a->publicHash);
    ASSERT_NE(assetNode(a->publicHash), nullptr);
    // The attribute was the only one that named the first asset, so moving it removes that node
    // and creates the one for the second.
    point(attribute, b->publicHash);
    EXPECT_EQ(assetNode(a->publicHash), nullptr);
    EXPECT_NE(assetNode(b->publicHash), nullptr);

    // A well-formed hash made by the same two steps, from data that was not registered, so the
    // store has no item for it.
    const QByteArray unknown = AssetStorage::publicHash(AssetStorage::privateHashData("never stored"));
    point(attribute, unknown);
    EXPECT_EQ(assetNode(unknown), nullptr);
    EXPECT_EQ(assetNode(b->publicHash), nullptr) << "the previous reference is dropped first";

    // Dropping the mirror has to remove the container from the transient root too, not just the
    // document's pointer to it.
    document->unsyncAssets();
    EXPECT_EQ(document->assetContainer(), nullptr);
    EXPECT_EQ(document->transientRootNode()->childNode("assets"), nullptr);
}

TEST_F(DocumentAssetReferencesTest, TheTreeIsMirroredWhenItsRootIsSetAndStatesFollowTheStore)
{
    // Both contents are 14 bytes long, but only the second is complete. This matters for the size
    // check further down.
    const auto pending = assets->registerItem("pending upload", QStringLiteral("video.mp4"));
    const auto complete = assets->importComplete("complete bytes", QStringLiteral("done.png"));
    // A tree built apart, as a load builds it: the mirror is made from it when it becomes the root.
    auto root = std::make_shared<ServerNode>(document.get());
    root->name = "root";
    root->type = "node";
    root->guid = "new-root";
    struct Named
    {
        const char* name;
        QByteArray hash;
    };
    // The third entry gets no value at all, so three nodes lead to only two asset nodes.
    for (const Named& n : {Named{"p", pending->publicHash}, Named{"c", complete->publicHash}, Named{"empty", {}}}) {
        auto node = std::make_shared<ServerNode>(document.get());
        node->name = n.name;
        node->type = "brevia_folder_item";
        node->guid = QByteArray("guid-") + n.name;
        auto attribute = std::make_shared<ServerAttributeSimple>(document.get(), "preview",
                                                                 uint32_t(Brisko::ValueTypeId::Asset));
        if (!n.hash.isEmpty())
            attribute->setSerializedValue(assetValue(n.hash), ServerDataLock::kServerClientId);
        node->addChildAttribute(attribute, false);
        root->addChildNode(node, false);
    }
    // The values were set before the tree belonged to the document, so the asset nodes expected
    // below have to come from walking the new tree.
    document->setRootNode(root);
    const auto pendingNode = assetNode(pending->publicHash);
    const auto completeNode = assetNode(complete->publicHash);
    ASSERT_NE(pendingNode, nullptr);
    ASSERT_NE(completeNode, nullptr);
    EXPECT_EQ(document->assetContainer()->children().size(), 2u);
    EXPECT_EQ(value<uint32_t>(completeNode, "server-state"), 3u);
    EXPECT_EQ(value<uint64_t>(completeNode, "received-size"), uint64_t(14));
    // Only received bytes count: 0 for the pending item and 14 for the complete one. Adding up the
    // full sizes would give 28.
    EXPECT_EQ(document->size(), uint64_t(14)) << "the bytes received of the referenced assets";
    EXPECT_EQ(value<uint32_t>(pendingNode, "server-state"), 1u);

    // An upload from client connection 5 starts: the store's event reaches the document on the main thread.
    const auto writer = assets->store()->createAssetWriterAsync(pending->publicHash, 0, 5);
    // The event is delivered through the main thread's queue, so the server has to be run until
    // the state changes from 1 to 2; reading it straight away could still give 1.
    ASSERT_TRUE(server->runUntil([&] { return value<uint32_t>(pendingNode, "server-state") == 2u; }));
    EXPECT_EQ(value<uint32_t>(pendingNode, "connection-id"), 5u);
    EXPECT_GE(callsOf("attributeSimpleChanged " + pending->publicHash.toHex() + ".server-state"), 1u);
}

} // namespace
