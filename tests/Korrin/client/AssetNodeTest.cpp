/*
 * Drives AssetNode in a client that talks to a scripted in-process server and keeps its assets in
 * a real SQLite store. A test names a node after a content hash, writes the node's attributes as
 * the server would, and pumps the client until the expected state or message appears. What the
 * node did is then read from its state, its raised events, the local store, and the bundles the
 * server received: requests on stream 2, asset chunks on stream 9. The size, the counts, the
 * connection id and the local copy together decide between upload, download, waiting and error.
 */
#include "ClientTestSupport.h"
#include "support/GoldenBytes.h"
#include "support/assets/SqliteAssetStore.h"

#include "assets/AssetStorage.h"
#include "assets/AssetWriterSync.h"
#include "assets/MessageAssetDataChunk.h"
#include "client/AssetNode.h"
#include "client/ClientAssetTransfers.h"
#include "client/ClientDocumentHandler.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"
#include "core/MainThreadExecutor.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageReader.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include "ferrow/BGThread.h"
#include "ferrow/TemporaryDir.h"
#include "futures/Future.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ClientTest;
using Korrin::AssetNode;

namespace {

// Repeatable pseudo-random bytes: the same size and seed give the same content and so the same
// hash, while tests vary the seed to get separate assets. The unsigned arithmetic wraps modulo
// 2^32 by definition.
QByteArray content(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

// Goes through the private hash, as the public hash is computed from that and not from the data.
// The result is the key for store items and, in hex, the name of a node.
QByteArray publicHashOf(const QByteArray& data)
{
    return Korrin::AssetStorage::publicHash(Korrin::AssetStorage::privateHashData(data));
}

// A real local store over its own SQLite database, started before the client that uses it.
struct LocalStore : TestSupport::SqliteAssetStore {
    // The background jobs end before the store goes.
    ~LocalStore() { Ferrow::BGThread::instance()->waitAll(); }
    // A verified item of the content, as an earlier import left it.
    Korrin::AssetStorage::ItemPtr stored(const QByteArray& data)
    {
        auto item = store->createOrFindItem(QByteArray(), publicHashOf(data), data.size(), QStringLiteral("a.bin"));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(store->createAssetWriterSync(item->publicHash, 0)->writeSync(data));
        return item;
    }
};

// Keeps the state events of one node in the order they were raised. The callback captures this, so
// a log must stay where it was constructed. Tests create it before the first serverWrites so that
// the first change is recorded too.
struct StateLog {
    explicit StateLog(AssetNode& node)
    {
        node.onStateChanged.addListener(alive, [this](AssetNode::ClientState state, AssetNode::Progress progress,
                                                      const QString& text) {
            entries.push_back({state, progress, text});
        });
    }
    struct Entry {
        AssetNode::ClientState state;
        AssetNode::Progress progress;
        QString text;
    };
    // Owner token passed to addListener. Its default initialiser runs before the constructor body,
    // so it exists when the listener is registered, and it goes with the log the callback writes
    // to.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::vector<Entry> entries;
};

// A handshaken client (connection id 17) with a real local store and one subscribed document; the
// asset node under test is bound to that document as the replica binds it.
class AssetNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.open();
        client.completeHandshake(17);
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs on a client that is not connected.
        ASSERT_EQ(client.connection->state(), Korrin::Connected);
        client.manager->setElementFactory("canvas", std::make_shared<Korrin::ElementFactory>());
        info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType("canvas");
        info->setDocumentId("doc-1");
        document = Korrin::DocumentConnection::create(client.connection->core(), info);
    }
    void TearDown() override
    {
        // The nodes were initialised with *document, so they are destroyed while it still exists;
        // the client and the store outlive both.
        nodes.clear();
        document.reset();
    }

    // A node for the hash, bound to the document; the server has not written it yet.
    AssetNode& makeNode(const QByteArray& publicHash)
    {
        // Held by pointer so that the returned references stay valid when the vector grows, as
        // tests keep two or three nodes at once.
        nodes.push_back(std::make_unique<AssetNode>());
        AssetNode& node = *nodes.back();
        // The name carries the node's identity, the hash in hex, and is set before the node is
        // bound to the document.
        node.setName(publicHash.toHex());
        node.initialize(*document);
        return node;
    }
    // Writes the node's attributes as the server's synchronisation does, server state last.
    static void serverWrites(AssetNode& node, unsigned long size, unsigned long received,
                             AssetNode::ServerState state, unsigned int connectionId = 0)
    {
        // On a fresh node the first three writes start nothing, because it counts as
        // unsynchronised until the server state arrives; that write then finds size, count and
        // connection id in place. On a node that is already synchronised they arrive while the old
        // server state still stands.
        node.size.setValue(size);
        node.receivedSize.setValue(received);
        node.connectionId.setValue(connectionId);
        node.serverState.setValue(state);
    }
    // The 802 requests and 804 chunks the scripted server has received.
    std::vector<Korrin::MessageAssetDataChunk> chunksReceived() const
    {
        std::vector<Korrin::MessageAssetDataChunk> chunks;
        for (const QByteArray& bundle : client.server->receivedOn(9)) {
            Brisko::BundleCore core(bundle);
            Korrin::MessageReader reader(core, nullptr, Korrin::kProtocol_3_2_0);
            // A bundle may hold several messages, so reading goes on to its end. The end is tested
            // first because readMessageType consumes the type, and a message of another type ends
            // the reading of that bundle.
            while (!reader.atEnd() && reader.readMessageType() == Korrin::MESSAGE_ASSET_DATA_CHUNK) {
                Korrin::MessageAssetDataChunk chunk;
                chunk.read(reader);
                chunks.push_back(chunk);
            }
        }
        return chunks;
    }
    size_t downloadRequests() const
    {
        size_t count = 0;
        // Counts bundles, not messages: a bundle adds one when it begins with type 802, whatever
        // follows in it.
        for (const QByteArray& bundle : client.server->receivedOn(2))
            count += bundle.startsWith(TestSupport::WireBuilder().u32(802).bytes()) ? 1 : 0;
        return count;
    }
    // A wait that times out records a fatal failure but returns from this helper alone; the
    // calling test goes on with its next line.
    void pumpUntil(const std::function<bool()>& done) { ASSERT_TRUE(TestSupport::pumpUntil(*client.manager, done)); }

    // Declared before client, whose initialiser reads local.store. Members are destroyed in
    // reverse order, so the client is gone before the store waits for its background jobs and
    // closes.
    LocalStore local;
    InProcessClient client{{{"quillon-core", 7}}, local.store};
    std::shared_ptr<Korrin::DocumentInfo> info;
    std::shared_ptr<Korrin::DocumentConnection> document;
    std::vector<std::unique_ptr<AssetNode>> nodes;
};

TEST_F(AssetNodeTest, NamesStatesAndTheHash)
{
    EXPECT_EQ(AssetNode::clientStateStr(AssetNode::WaitingForUpload), "Waiting for other client to upload the file");
    // Numbers outside the enumeration, here 9 and below 7, must give a fallback text.
    EXPECT_EQ(AssetNode::clientStateStr(AssetNode::ClientState(9)), "Unknown state");
    EXPECT_EQ(AssetNode::serverStateStr(AssetNode::ServerReceiving), "Receiving");
    EXPECT_EQ(AssetNode::serverStateStr(AssetNode::ServerState(7)), "Unknown state");

    AssetNode node;
    EXPECT_EQ(static_cast<Korrin::Element&>(node).asAssetNode(), &node);
    // The serialised names are accepted case-insensitively and printed back.
    EXPECT_TRUE(node.serverState.set(QStringLiteral("Receiving")));
    EXPECT_EQ(node.serverState.value(), AssetNode::ServerReceiving);
    EXPECT_EQ(node.serverState.asString(), "receiving");
    // The attribute also accepts the plain number: 3 is stored and printed as "ready".
    EXPECT_TRUE(node.serverState.set(3));
    EXPECT_EQ(node.serverState.asString(), "ready");

    const QByteArray hash = publicHashOf("named");
    node.setName(hash.toHex());
    EXPECT_EQ(node.publicHashBin(), hash);
}

TEST_F(AssetNodeTest, UnsynchronizedNodeStaysNotInitializedWhateverHappens)
{
    const QByteArray hash = publicHashOf(content(1000, 1));
    AssetNode& node = makeNode(hash);
    StateLog log(node);
    // Everything but the server state is supplied: a full count, the client's own connection id
    // and transfer events for this very hash.
    node.size.setValue(1000);
    node.receivedSize.setValue(1000);
    node.connectionId.setValue(17);
    client.connection->downloadStateChanged.raise(hash, true);
    client.connection->uploadStateChanged.raise(hash, true);
    // Runs what was posted to the main thread, so the checks below would see a late reaction to
    // the two events.
    client.manager->update();
    EXPECT_FALSE(node.isSynchronized());
    EXPECT_EQ(node.clientState(), AssetNode::NotInitialized);
    EXPECT_EQ(node.localItem(), nullptr);
    EXPECT_TRUE(log.entries.empty());
    // The node must not even create a store item before it is synchronised.
    EXPECT_EQ(local.store->item(hash), nullptr);
}

TEST_F(AssetNodeTest, ServerReceivingGivesUploadingOnlyForTheOwnConnectionId)
{
    struct Case {
        unsigned int connectionId;
        AssetNode::ClientState expected;
    };
    // The handshake gave this client id 17. With the same server state, 17 means the bytes come
    // from here, while 5 and 0 leave the node waiting for someone else.
    const Case cases[] = {{17, AssetNode::Uploading}, {5, AssetNode::WaitingForUpload}, {0, AssetNode::WaitingForUpload}};
    int seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectionId);
        // A new seed per case gives a new hash, so no case finds the store item of the one before.
        const QByteArray data = content(5000, ++seed);
        AssetNode& node = makeNode(publicHashOf(data));
        serverWrites(node, 5000, 1200, AssetNode::ServerReceiving, c.connectionId);
        // The node has a store item although no content was ever stored for this hash.
        ASSERT_NE(node.localItem(), nullptr);
        EXPECT_EQ(node.clientState(), c.expected);
        EXPECT_TRUE(node.errorText().isEmpty());
    }
    EXPECT_EQ(downloadRequests(), 0u);
    EXPECT_TRUE(client.server->receivedOn(9).empty());
}

TEST_F(AssetNodeTest, ProgressReportsTheSideThatLags)
{
    // The local store holds 400 of 1000 bytes while the server has them all.
    const QByteArray partial = content(1000, 30);
    auto item = local.store->createOrFindItem(QByteArray(), publicHashOf(partial), 1000, QString());
    // Writes 400 bytes into an item declared as 1000, which leaves a partial local copy.
    ASSERT_TRUE(local.store->createAssetWriterSync(item->publicHash, 0)->writeSync(partial.left(400)));
    client.manager->setSyncAssetData(false); // no transfer starts; only the arithmetic is looked at
    AssetNode& downloading = makeNode(item->publicHash);
    serverWrites(downloading, 1000, 1000, AssetNode::ServerReady);
    // The smaller count is reported: 400 local against 1000 on the server gives 400 here, and 1000
    // local against 300 on the server gives 300 below.
    EXPECT_EQ(downloading.progress(), AssetNode::Progress(400, 1000));

    // The local copy is complete and the server has 300 bytes.
    const QByteArray whole = content(1000, 31);
    local.stored(whole);
    AssetNode& uploading = makeNode(publicHashOf(whole));
    serverWrites(uploading, 1000, 300, AssetNode::ServerReceiving, 17);
    EXPECT_EQ(uploading.progress(), AssetNode::Progress(300, 1000));

    AssetNode& empty = makeNode(publicHashOf("empty"));
    serverWrites(empty, 0, 0, AssetNode::ServerIdle);
    // A size of zero is reported as 0 of 0.
    EXPECT_EQ(empty.progress(), AssetNode::Progress(0, 0));
}

TEST_F(AssetNodeTest, SyncAssetDataOffStartsNothingAndLeavesTheState)
{
    // Both directions are tempted below: one asset is complete locally with the server idle at 0
    // bytes, the other is complete on the server and absent here. With the switch off neither
    // moves, and the nodes do not leave NotInitialized.
    client.manager->setSyncAssetData(false);
    const QByteArray data = content(2000, 40);
    local.stored(data);
    AssetNode& up = makeNode(publicHashOf(data));
    StateLog log(up);
    serverWrites(up, 2000, 0, AssetNode::ServerIdle);
    AssetNode& down = makeNode(publicHashOf(content(2000, 41)));
    serverWrites(down, 2000, 2000, AssetNode::ServerReady);
    client.manager->update();
    EXPECT_EQ(downloadRequests(), 0u);
    EXPECT_TRUE(client.server->receivedOn(9).empty());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(up.clientState(), AssetNode::NotInitialized);
    EXPECT_EQ(down.clientState(), AssetNode::NotInitialized);
}

TEST_F(AssetNodeTest, MissingLocalCopyOfAnIdleServerItemIsAnError)
{
    // The content is hashed but never stored, so with the server idle at 0 bytes neither side can
    // supply it.
    AssetNode& node = makeNode(publicHashOf(content(3000, 50)));
    StateLog log(node);
    serverWrites(node, 3000, 0, AssetNode::ServerIdle);
    EXPECT_EQ(node.clientState(), AssetNode::Error);
    EXPECT_EQ(node.errorText(), "Missing asset");
    // Later attribute changes that leave the facts alone raise nothing new.
    const size_t raised = log.entries.size();
    node.originalFilename.setValue(QStringLiteral("renamed.bin"));
    EXPECT_EQ(log.entries.size(), raised);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().text, "Missing asset");
}

TEST_F(AssetNodeTest, DownloadRoadEndsReadyWithTheBytesInTheLocalStore)
{
    const QByteArray data = content(300000, 60);
    const QByteArray hash = publicHashOf(data);
    AssetNode& node = makeNode(hash);
    StateLog log(node);
    serverWrites(node, data.size(), data.size(), AssetNode::ServerReady);
    pumpUntil([&] { return downloadRequests() == 1; });
    // The whole request is compared byte for byte. Its last field follows the asset size: 300000
    // bytes give -0.3 here, and the 5000 bytes of the introduced node give -0.005.
    EXPECT_BYTES_EQ(client.server->receivedOn(2).back(),
                    TestSupport::WireBuilder().u32(802).u32(1).str(hash).u64(0).f32(-0.3f).bytes());
    pumpUntil([&] { return node.clientState() == AssetNode::Downloading; });

    Korrin::MessageAssetDownloadResponse accepted;
    accepted.requestId = 1;
    accepted.errorCode = Korrin::MessageAssetDownloadResponse::Accepted;
    // The answer is handed straight to the connection core; its request id 1 is the one the
    // request above carried.
    client.connection->core()->processAssetDownloadResponse(accepted);
    // The server's reader sends the bytes in two chunks on stream 9.
    for (int offset : {0, 200000}) {
        Korrin::MessageAssetDataChunk chunk;
        chunk.hash = hash;
        chunk.offset = offset;
        // A length of -1 takes the rest, so the chunks hold 200000 and 100000 bytes and meet
        // without gap or overlap.
        chunk.data = data.mid(offset, offset == 0 ? 200000 : -1);
        client.server->send(9, bundleOf(chunk));
    }
    pumpUntil([&] { return node.clientState() == AssetNode::Ready; });
    EXPECT_TRUE(node.localItem()->verified.load());
    EXPECT_EQ(node.progress(), AssetNode::Progress(data.size(), data.size()));
    EXPECT_EQ(downloadRequests(), 1u);
    // Looks for Downloading somewhere in the log instead of an exact sequence, so extra progress
    // events do no harm.
    EXPECT_TRUE(std::any_of(log.entries.begin(), log.entries.end(),
                            [](const StateLog::Entry& e) { return e.state == AssetNode::Downloading; }));
    EXPECT_EQ(log.entries.back().state, AssetNode::Ready);
}

TEST_F(AssetNodeTest, RefusedDownloadShowsTheServersText)
{
    const QByteArray hash = publicHashOf(content(4000, 70));
    AssetNode& node = makeNode(hash);
    serverWrites(node, 4000, 4000, AssetNode::ServerReady);
    pumpUntil([&] { return downloadRequests() == 1; });
    Korrin::MessageAssetDownloadResponse refused;
    // The fixture, and with it the client, is new for this test, so the first request again has id
    // 1.
    refused.requestId = 1;
    refused.errorCode = Korrin::MessageAssetDownloadResponse::Refused;
    refused.errorText = QStringLiteral("No such asset");
    client.connection->core()->processAssetDownloadResponse(refused);
    pumpUntil([&] { return node.clientState() == AssetNode::Error; });
    EXPECT_EQ(node.errorText(), "No such asset");
}

TEST_F(AssetNodeTest, UploadRoadSendsOnceAndFollowsTheServerToReady)
{
    // Small enough for the reader's first window: the in-process transport raises no window events.
    const QByteArray data = content(20000, 80);
    local.stored(data);
    AssetNode& node = makeNode(publicHashOf(data));
    StateLog log(node);
    // The end of the upload reaches the node through the connection's event, posted to the main thread after
    // the transfer set has changed; this listener, added after the node's, runs after it.
    const auto token = std::make_shared<int>(0);
    const std::weak_ptr<void> owner(token);
    bool uploadEndSeen = false;
    // The flag is only ever raised, so a later start event would not hide an end already seen.
    client.connection->uploadStateChanged.addListener(owner, document->mainThreadExecutor().get(),
                                                      [&](const QByteArray&, bool on) { uploadEndSeen |= !on; });
    serverWrites(node, data.size(), 0, AssetNode::ServerIdle);
    // Waits for both facts, as the bytes reaching the server and the node's change of state are
    // separate events.
    pumpUntil([&] {
        qsizetype sent = 0;
        for (const auto& chunk : chunksReceived())
            sent += chunk.data.size();
        return sent == data.size() && node.clientState() == AssetNode::Uploading;
    });
    // Chunks are joined in order of arrival without looking at their offsets, so equality also
    // shows that they came in sequence.
    QByteArray sent;
    for (const auto& chunk : chunksReceived())
        sent += chunk.data;
    EXPECT_EQ(sent, data);

    // The upload has ended but the server still shows Idle: the node keeps Uploading and sends nothing more.
    pumpUntil([&] { return uploadEndSeen; });
    // Two attribute writes and an update give the node occasion to look at its facts again: a
    // complete local copy, an idle server and a count of 0, the same that started the upload.
    node.receivedSize.setValue(0);
    node.originalFilename.setValue(QStringLiteral("again.bin"));
    client.manager->update();
    EXPECT_EQ(node.clientState(), AssetNode::Uploading);
    EXPECT_EQ(chunksReceived().size(), client.server->receivedOn(9).size());
    qsizetype total = 0;
    for (const auto& chunk : chunksReceived())
        total += chunk.data.size();
    // A second upload would raise the total from 20000 to 40000 bytes.
    EXPECT_EQ(total, data.size());

    serverWrites(node, data.size(), 5000, AssetNode::ServerReceiving, 17);
    EXPECT_EQ(node.clientState(), AssetNode::Uploading);
    // The connection id falls back to 0 together with the Ready state; with the full count the
    // node follows to Ready and requests no download.
    serverWrites(node, data.size(), data.size(), AssetNode::ServerReady, 0);
    EXPECT_EQ(node.clientState(), AssetNode::Ready);
    EXPECT_EQ(log.entries.back().state, AssetNode::Ready);
    EXPECT_EQ(downloadRequests(), 0u);
}

TEST_F(AssetNodeTest, AnAssetNodeTheServerIntroducesIsBoundToItsReplicaAndDownloads)
{
    const QByteArray data = content(5000, 90);
    const QByteArray hash = publicHashOf(data);
    // Registers the document under wire id 5 before the server's message refers to it by that
    // number.
    client.connection->core()->documentHandler()->addDocumentConnection(5, document);
    std::vector<AssetNode*> added;
    const auto token = std::make_shared<int>(0);
    document->assetNodeAdded.addListener(std::weak_ptr<void>(token), [&](AssetNode* node) { added.push_back(node); });

    Korrin::MessageDocumentConnectionActive active;
    active.documentWireId = 5;
    // The two numbers in an introduction are the node's id and its parent's. Parents come before
    // children: the transient root is 2, the container 3 sits under 2, and the asset node 4 under
    // 3.
    client.server->send(
        2, bundleOf(active, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root", "node"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, "g-transient", 2, 0,
                                  "transient_root"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-assets", 3, 2, "assets", "asset_container"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-asset", 4, 3, hash.toHex(), "asset_node"),
                    Korrin::MessageDocumentEnd()));
    pumpUntil([&] { return document->isComplete(); });
    AssetNode* node = document->assetNode(hash);
    ASSERT_NE(node, nullptr);
    // The event is raised once, with the same node that the lookup by hash returns.
    EXPECT_EQ(added, std::vector<AssetNode*>{node});

    // The server's attributes reach the node; bound to the replica's connection, it asks for the asset. The
    // attributes are written here on the node, so the replica's monitors also introduce them to the server:
    // the download request is one of the messages the server receives, not necessarily the last.
    serverWrites(*node, data.size(), data.size(), AssetNode::ServerReady);
    pumpUntil([&] { return downloadRequests() == 1; });
    const std::vector<QByteArray> received = client.server->receivedOn(2);
    const QByteArray request = TestSupport::WireBuilder().u32(802).u32(1).str(hash).u64(0).f32(-0.005f).bytes();
    EXPECT_NE(std::find(received.begin(), received.end(), request), received.end());
    // Both pointers are equal: the node shares the store's own item for the hash.
    EXPECT_EQ(node->localItem(), local.store->item(hash));
}

TEST_F(AssetNodeTest, ElementFactoryMakesAssetNodes)
{
    Korrin::ElementFactory factory;
    // The factory returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<Korrin::Element> element(factory.createElement("asset_node"));
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->asAssetNode(), nullptr);
    // The type name survives the round trip, so an element made from "asset_node" is reported
    // under that name again.
    EXPECT_EQ(factory.typeNameOf(*element), "asset_node");
}

} // namespace
