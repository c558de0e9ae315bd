// An asset's upload from a real client's store into a real server's store over TCP through a relay
// that cuts the link half way: the connection resumes, the upload goes on from the byte count the
// server's store holds, as the asset node resumes it, and ends with the same content on both sides; no
// more than one chunk reaches the server twice.
#include "ExportTestSupport.h"
#include "RealServerTestSupport.h"

#include "support/TcpRelay.h"
#include "support/TraceCapture.h"

#include "assets/AssetReader.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ExportFile.h"
#include "protocol/MessageType.h"
#include "tolvik/TransportManager.h"

#include "ferrow/TemporaryDir.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

// Large enough for the cut to land inside the transfer; the upload benchmark raises it to 1 GiB.
constexpr int kTransferBytes = 8 << 20;
// Larger than what the sockets' buffers of a stalled link take, so that asset data backs up in the transport.
constexpr int kStalledTransferBytes = 32 << 20;
constexpr unsigned int kReconnectDelayMs = 50;

class AssetTransferThroughServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument();
        relay = std::make_unique<TestSupport::TcpRelay>(server.port());
        client = std::make_unique<RealClient>(relay->url(), true, assets.store);
        ASSERT_TRUE(client->waitConnected()) << client->connection->latestErrorString().toStdString();
        // The resumption need not wait the connection's default reconnect delay.
        client->connection->core()->setReconnectDelayMilliseconds(kReconnectDelayMs);
    }
    void TearDown() override { client.reset(); }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return waitFor(
            [&] {
                client->manager->update();
                return done();
            },
            limit);
    }

    // An export file of the stored document that lists the asset; importing it lets this connection upload it.
    QString exportFileWith(const Korrin::AssetInfo& asset)
    {
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(kNodeTestType);
        info->setDocumentId(stored->id());
        auto future = client->connection->requestDocumentAsJSON(info);
        EXPECT_TRUE(pump([&] { return future.isReady(); }));
        Korrin::DocumentJSON json = future.value();
        json.assets = {asset};
        const QString path = dir.filePath(QStringLiteral("with-asset.qvbrevia"));
        Korrin::ExportFile file;
        EXPECT_TRUE(file.write(path, json, assets.store, true));
        return path;
    }

    // Once the first upload has ended, the asset node's resumption: a new job at the count the server's
    // store holds, after which both stores hold the same bytes.
    void resumeAtTheServersCount(const Korrin::AssetStorage::ItemPtr& held, const Korrin::AssetInfo& asset)
    {
        // No chunk queued behind the gap reaches the server: the client's transfer ended when the link resumed.
        ASSERT_FALSE(client->connection->isUploading(held->publicHash));
        auto listed = client->connection->requestListOfAllDocumentsFromServer();
        ASSERT_TRUE(pump([&] { return listed.isReady() && held->writer.expired(); }));
        const uint64_t resumeAt = held->receivedSize.load();
        ASSERT_LT(resumeAt, held->size) << "the bytes on the cut link were lost";
        const auto item = assets.store->item(held->publicHash);
        auto resumed = client->connection->core()->assetReader()->addReadJob(item, resumeAt, -1.0f);
        ASSERT_TRUE(pump([&] { return resumed.isReady(); }));
        EXPECT_TRUE(resumed.hasValue()) << resumed.result().exception().what();
        ASSERT_TRUE(pump([&] { return held->verified.load(); }));
        EXPECT_EQ(Korrin::AssetStorage::privateHashFile(held->filePath), asset.hash);
        EXPECT_EQ(held->privateHash, asset.hash);
        // Every chunk that reached the server and was not written is refused with an error: at most one is.
        EXPECT_LE(trace.count("Asset error: "), 1) << trace.text().constData();
    }

    RealServer server;
    ExportTest::TestStore assets;
    Ferrow::TemporaryDir dir;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::unique_ptr<TestSupport::TcpRelay> relay;
    std::unique_ptr<RealClient> client;
    TestSupport::TraceCapture trace;
};

TEST_F(AssetTransferThroughServer, UploadCutHalfWayResumesAtTheServersCountWithEqualBytes)
{
    const QByteArray content = AssetTest::bytes(kTransferBytes, 91);
    const Korrin::AssetInfo asset = assets.add(content, QStringLiteral("large.bin"));
    const QByteArray hash = Korrin::AssetStorage::publicHash(asset.hash);
    const QString path = exportFileWith(asset);
    const uint32_t connectionId = client->connection->connectionId();

    // Bytes on their way are lost with the link: the upload after the resumption has a gap. The relay
    // holds what follows the first 2 MiB, so that the gap is there however fast the client sends and
    // however slowly the server reads.
    relay->holdAfterBytesToTarget(2u << 20);
    auto imported = client->connection->importDocument(path, QByteArray(), QString());
    Korrin::AssetStorage::ItemPtr held;
    ASSERT_TRUE(pump([&] {
        held = server.server->assetStorage()->item(hash);
        return held && held->receivedSize.load() >= (1u << 20) && relay->isHeld() &&
               relay->waitingBytesToTarget() >= (256u << 10);
    }));
    relay->cut();
    relay->release();
    ASSERT_TRUE(pump([&] { return client->connection->state() != Korrin::Connected; }));
    ASSERT_LT(held->receivedSize.load(), held->size) << "the cut came after the whole upload";
    ASSERT_TRUE(pump([&] { return client->connection->state() == Korrin::Connected; }));
    EXPECT_EQ(client->connection->connectionId(), connectionId);

    // The upload begun before the cut ends when the link resumes: the chunks queued behind the gap are
    // dropped and a chunk error ends the server's writer, as the asset node sees the server's count before
    // it resumes.
    const auto& transport = client->connection->core()->transport();
    ASSERT_TRUE(pump([&] {
        return !client->connection->isUploading(hash) && transport->bytesInWriteStream(Korrin::STREAM_ASSET_DATA) == 0;
    }));
    resumeAtTheServersCount(held, asset);
    ASSERT_TRUE(pump([&] { return imported.isReady(); }));
}

// The link stalls with the asset window full and then breaks: the bundle half written on it goes with
// the link, and the reader, asleep until the stream drains, goes on only because the resumption wakes it.
TEST_F(AssetTransferThroughServer, UploadStalledAtAFullWindowGoesOnAfterTheResumption)
{
    const QByteArray content = AssetTest::bytes(kStalledTransferBytes, 92);
    const Korrin::AssetInfo asset = assets.add(content, QStringLiteral("stalled.bin"));
    const QByteArray hash = Korrin::AssetStorage::publicHash(asset.hash);
    const QString path = exportFileWith(asset);

    // The link freezes as the upload starts, long before its bytes can all pass: nothing the client sends
    // reaches the server, so its socket fills, then its transport's stream.
    const auto token = std::make_shared<int>(0);
    const std::weak_ptr<void> owner(token);
    bool frozen = false;
    client->connection->uploadStateChanged.addListener(owner, [&](const QByteArray& uploaded, bool on) {
        if (on && uploaded == hash && !frozen) {
            frozen = true;
            relay->freeze();
        }
    });
    auto imported = client->connection->importDocument(path, QByteArray(), QString());
    Korrin::AssetStorage::ItemPtr held;
    ASSERT_TRUE(pump([&] {
        held = server.server->assetStorage()->item(hash);
        return held && client->connection->isUploading(hash);
    }));
    const auto& transport = client->connection->core()->transport();
    // The reader sleeps once its stream holds half a window and the device takes no more: no window event
    // will come while the link is frozen.
    ASSERT_TRUE(pump([&] {
        return transport->bytesInWriteStream(Korrin::STREAM_ASSET_DATA) >= Tolvik::TransportManager::kWriteWindow / 2;
    }));
    relay->cut();
    relay->thaw();
    ASSERT_TRUE(pump([&] { return client->connection->state() != Korrin::Connected; }));
    ASSERT_TRUE(pump([&] { return client->connection->state() == Korrin::Connected; }));

    // The first upload, asleep at the full window, ends when the link resumes.
    ASSERT_TRUE(pump([&] { return !client->connection->isUploading(hash); }, std::chrono::seconds(10)))
        << "the upload stalled after the resumption with "
        << transport->bytesInWriteStream(Korrin::STREAM_ASSET_DATA) << " bytes queued";
    resumeAtTheServersCount(held, asset);
    ASSERT_TRUE(pump([&] { return imported.isReady(); }));
}

} // namespace
