// Two real clients on one canvas of a real server over TCP: client A binds an asset of its store to a node's
// asset attribute, its asset node uploads it, and client B's replica receives the asset node and downloads
// the asset into B's own store with the same BLAKE3; also when B's link is cut half way through the
// download, which then resumes at B's count with at most one chunk sent twice.
#include "ExportTestSupport.h"
#include "RealServerTestSupport.h"

#include "support/TcpRelay.h"

#include "assets/AssetStorage.h"
#include "client/AssetNode.h"
#include "client/ClientToServerConnectionInternal.h"
#include "documents/ServerAttributeSimple.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

constexpr int kAssetBytes = 4 << 20;
constexpr unsigned int kReconnectDelayMs = 50;
// The largest chunk the sending reader makes: one and a half stream windows.
constexpr quint64 kLargestChunk = Tolvik::TransportManager::kWriteWindow * 3 / 2;

// The test node's client class with the asset attribute the server's frame holds.
class PictureNode : public TestNode
{
public:
    Ostrel::AttributeT<QString> picture{this, "picture"};
};

class AssetDownloadThroughServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument({"frame"});
        Brisko::BundleCore empty;
        Brisko::BundleWriterCore writer(empty);
        writer.write(QString());
        stored->rootNode()->childNode("frame")->addChildAttribute(
            std::make_shared<Korrin::ServerAttributeSimple>(stored.get(), "picture", empty.bytes(),
                                                            uint32_t(Brisko::ValueTypeId::Asset)),
            true);
        relay = std::make_unique<TestSupport::TcpRelay>(server.port());
        a = std::make_unique<RealClient>(server.url(), false, storeA.store);
        b = std::make_unique<RealClient>(relay->url(), true, storeB.store);
        for (RealClient* client : {a.get(), b.get()}) {
            auto factory = std::make_shared<Korrin::ElementFactory>();
            factory->addFactory<PictureNode>("test_node");
            client->manager->setElementFactory(kNodeTestType, factory);
        }
        ASSERT_TRUE(a->subscribe(stored->id()));
        ASSERT_TRUE(b->subscribe(stored->id()));
        // The resumption need not wait the connection's default reconnect delay.
        b->connection->core()->setReconnectDelayMilliseconds(kReconnectDelayMs);
    }

    void TearDown() override
    {
        b.reset();
        a.reset();
    }

    bool pumpBoth(const std::function<bool()>& done)
    {
        return waitFor([&] {
            a->manager->update();
            b->manager->update();
            return done();
        });
    }

    // A binds a new asset of its store to the frame's picture; its asset node uploads it.
    QByteArray bindOnA(const QByteArray& content)
    {
        const Korrin::AssetInfo asset = storeA.add(content, QStringLiteral("picture.bin"));
        const QByteArray hash = Korrin::AssetStorage::publicHash(asset.hash);
        auto* frame = dynamic_cast<PictureNode*>(a->child("frame"));
        EXPECT_NE(frame, nullptr);
        if (!frame)
            return hash;
        auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
        auto bound = promise->getFuture();
        a->document->setAsset(frame->picture, storeA.store->item(hash), promise);
        EXPECT_TRUE(pumpBoth([&] { return bound.isReady(); }));
        EXPECT_TRUE(bound.hasValue()) << bound.result().exception().what();
        return hash;
    }

    // B's asset node of the hash, once its replica holds it.
    Korrin::AssetNode* nodeOnB(const QByteArray& hash)
    {
        Korrin::AssetNode* node = nullptr;
        EXPECT_TRUE(pumpBoth([&] { return (node = b->document->assetNode(hash)) != nullptr; }))
            << "B's replica never got the asset node";
        return node;
    }

    // Both asset nodes end Ready and B's store holds the bytes A's does.
    void expectEqualOnBoth(const QByteArray& hash, const QByteArray& content)
    {
        Korrin::AssetNode* onA = a->document->assetNode(hash);
        Korrin::AssetNode* onB = nodeOnB(hash);
        ASSERT_TRUE(onA && onB);
        ASSERT_TRUE(pumpBoth([&] {
            return onB->clientState() == Korrin::AssetNode::Ready && onA->clientState() == Korrin::AssetNode::Ready;
        })) << "A: " << Korrin::AssetNode::clientStateStr(onA->clientState()).toStdString() << " "
            << onA->errorText().toStdString()
            << ", B: " << Korrin::AssetNode::clientStateStr(onB->clientState()).toStdString() << " "
            << onB->errorText().toStdString();
        const Korrin::AssetStorage::ItemPtr local = storeB.store->item(hash);
        ASSERT_TRUE(local && local->verified.load());
        EXPECT_EQ(Korrin::AssetStorage::privateHashFile(local->filePath), storeA.store->item(hash)->privateHash);
        EXPECT_EQ(storeB.contentOf(local->privateHash), content);
    }

    RealServer server;
    ExportTest::TestStore storeA;
    ExportTest::TestStore storeB;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::unique_ptr<TestSupport::TcpRelay> relay;
    std::unique_ptr<RealClient> a;
    std::unique_ptr<RealClient> b;
};

TEST_F(AssetDownloadThroughServer, TheOtherClientsReplicaDownloadsTheUploadedAsset)
{
    const QByteArray content = AssetTest::bytes(kAssetBytes, 41);
    const QByteArray hash = bindOnA(content);
    expectEqualOnBoth(hash, content);
    const Korrin::AssetStorage::ItemPtr held = server.server->assetStorage()->item(hash);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->verified.load());
}

TEST_F(AssetDownloadThroughServer, DownloadCutHalfWayResumesAtTheClientsCountWithEqualBytes)
{
    const QByteArray content = AssetTest::bytes(kAssetBytes, 42);
    // Bytes on their way to B are lost with the link: the download after the resumption has a gap.
    relay->holdAfterBytesToSource(1u << 20);
    const QByteArray hash = bindOnA(content);
    ASSERT_TRUE(nodeOnB(hash));
    ASSERT_TRUE(pumpBoth([&] { return relay->waitingBytesToSource() >= (256u << 10); }));
    const Korrin::AssetStorage::ItemPtr local = storeB.store->item(hash);
    ASSERT_TRUE(local);
    const quint64 passedBeforeCut = relay->bytesToSource();
    relay->cut();
    relay->release();
    ASSERT_TRUE(pumpBoth([&] { return b->connection->state() != Korrin::Connected; }));
    // B's count once it saw the link go: what B had not read from its socket before the reset is lost with
    // it, so B may hold less than the relay passed.
    const quint64 receivedAtCut = local->receivedSize.load();
    ASSERT_LT(receivedAtCut, local->size) << "the cut came after the whole download";
    ASSERT_TRUE(pumpBoth([&] { return b->connection->state() == Korrin::Connected; }));

    expectEqualOnBoth(hash, content);
    // What reached B after the cut: the rest from B's count, at most the chunk the cut broke sent again,
    // and the other messages.
    const quint64 passed = relay->bytesToSource() - passedBeforeCut;
    EXPECT_LE(passed, quint64(content.size()) - receivedAtCut + kLargestChunk + (64u << 10))
        << passed << " bytes passed to B after the cut, B held " << receivedAtCut << " of " << content.size();
}

} // namespace
