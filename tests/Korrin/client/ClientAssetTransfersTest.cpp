/*
 * Drives asset downloads and uploads of a client connection and watches the state they leave
 * behind. A download sends a numbered request on stream 2 and returns a future that the response
 * with the same number completes. Beside the futures, the connection keeps sets of hashes being
 * transferred and raises events when they change, and the manager combines the downloads of its
 * connections into one event per hash. Most responses are passed straight to the connection's
 * core, so their effects can be checked without waiting; reports that cross threads are waited
 * for.
 */
#include "ClientTestSupport.h"

#include "assets/AssetReader.h"
#include "client/ClientAssetTransfers.h"
#include "client/ConnectionManagerInternal.h"
#include "protocol/MessageAssetDownloadResponse.h"

#include "support/FunctionThread.h"
#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <QThread>

#include <utility>

using namespace ClientTest;
using TestSupport::failureText;
using TestSupport::WireBuilder;

namespace {

// Only requestId ties a response to its download; the hash is not part of what is filled in here.
Korrin::MessageAssetDownloadResponse response(uint32_t sequence, uint32_t code, const QString& text = {})
{
    Korrin::MessageAssetDownloadResponse message;
    message.requestId = sequence;
    message.errorCode = code;
    message.errorText = text;
    return message;
}

// Every (hash, started) report of one event, in order.
struct Reports
{
    // The listener writes through this, so a Reports must stay where it was constructed: a copy
    // would share the token, while new reports still went to the original. Default member
    // initialisers run before the constructor body, so alive and list both exist when the listener
    // is added.
    explicit Reports(Ostrel::Event<QByteArray, bool>& event)
    {
        event.addListener(alive, [this](const QByteArray& hash, bool started) { list.emplace_back(hash, started); });
    }
    // Owner token for the listener. It has no value of interest; its lifetime is what ties the
    // registration to this object.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::vector<std::pair<QByteArray, bool>> list;
};

class ClientAssetTransfersTest : public HandshakenClientTest
{
protected:
    const QByteArray hash = QByteArray("asset-hash-0123456789abcdef-0123");
};

// Numbers are given in call order, 1 and then 2, and each request carries its hash followed by the
// two arguments as a 64-bit integer and a 32-bit float. Answering number 1 must complete the first
// future and leave the second pending.
TEST_F(ClientAssetTransfersTest, RequestsTravelOnStreamTwoWithTheirOwnSequenceNumbers)
{
    auto first = client.connection->downloadAsset(hash, 4096, 0.5f);
    auto second = client.connection->downloadAsset("other-hash", 0, 1.0f);
    client.manager->update();
    ASSERT_TRUE(client.server->waitForBundles(2, 2));
    EXPECT_BYTES_EQ(client.server->receivedOn(2)[0],
                    WireBuilder().u32(802).u32(1).str(hash).u64(4096).f32(0.5f).bytes());
    EXPECT_BYTES_EQ(client.server->receivedOn(2)[1],
                    WireBuilder().u32(802).u32(2).str("other-hash").u64(0).f32(1.0f).bytes());
    EXPECT_FALSE(first.isReady());
    core().processAssetDownloadResponse(response(1, Korrin::MessageAssetDownloadResponse::Accepted));
    ASSERT_TRUE(first.isReady());
    EXPECT_TRUE(first.hasValue());
    EXPECT_FALSE(second.isReady());
    // An accepted download stays in the set until its transfer ends.
    EXPECT_TRUE(client.connection->isDownloading(hash));
}

// Two downloads of one hash are two requests with two futures, yet the hash is reported as started
// once and as ended once. Both refusals have to arrive before the set is checked, since each
// answers its own request.
TEST_F(ClientAssetTransfersTest, RefusalFailsWithTheServersTextAndEndsTheHashOnce)
{
    Reports reports(client.connection->downloadStateChanged);
    auto first = client.connection->downloadAsset(hash, 0, 0.0f);
    auto second = client.connection->downloadAsset(hash, 0, 0.0f);
    EXPECT_EQ(reports.list, (std::vector<std::pair<QByteArray, bool>>{{hash, true}}));

    core().processAssetDownloadResponse(response(1, Korrin::MessageAssetDownloadResponse::Refused, "No such asset"));
    core().processAssetDownloadResponse(response(2, Korrin::MessageAssetDownloadResponse::Refused, "No such asset"));
    EXPECT_EQ(failureText(first), "No such asset");
    EXPECT_EQ(failureText(second), "No such asset");
    EXPECT_EQ(reports.list, (std::vector<std::pair<QByteArray, bool>>{{hash, true}, {hash, false}}));
    EXPECT_FALSE(client.connection->isDownloading(hash));
    EXPECT_TRUE(client.connection->downloads().isEmpty());
}

TEST_F(ClientAssetTransfersTest, AnswerWithoutARequestIsOnlyLogged)
{
    TestSupport::TraceCapture trace;
    auto pending = client.connection->downloadAsset(hash, 0, 0.0f);
    core().processAssetDownloadResponse(response(7, Korrin::MessageAssetDownloadResponse::Accepted));
    // One request has been sent with number 1, hence "next: #2". The stray answer must not
    // complete the pending download.
    EXPECT_EQ(trace.count("Unexpected MessageAssetDownloadResponse with seq #7 (next: #2)"), 1) << trace.text().constData();
    EXPECT_FALSE(pending.isReady());
}

TEST_F(ClientAssetTransfersTest, FailingForGoodFailsEveryPendingDownload)
{
    auto a = client.connection->downloadAsset(hash, 0, 0.0f);
    auto b = client.connection->downloadAsset("other-hash", 0, 0.0f);
    // Closing fails both futures within the call and empties the set, so the checks that follow
    // need no waiting.
    client.connection->close();
    EXPECT_EQ(failureText(a), "Disconnected");
    EXPECT_EQ(failureText(b), "Disconnected");
    EXPECT_TRUE(client.connection->downloads().isEmpty());
    // The server's late answer finds nothing.
    TestSupport::TraceCapture trace;
    // Number 1 was a real request, but closing dropped it, so its answer is now logged like one
    // that was never asked for.
    core().processAssetDownloadResponse(response(1, Korrin::MessageAssetDownloadResponse::Accepted));
    EXPECT_EQ(trace.count("Unexpected MessageAssetDownloadResponse with seq #1"), 1);
}

// The manager counts connections per hash and reports just the steps from 0 to 1 and from 1 to 0.
// Here the count runs 0, 1, 2 as both connections start, 1 after the refusal and 0 once the other
// connection is gone, giving two reports in all.
TEST_F(ClientAssetTransfersTest, ManagerWideEventCountsConnectionsPerHash)
{
    // A second connection of the same manager, and one of another manager, which the count leaves out.
    InProcessClient other;
    // The manager is replaced before open(), so that the connection is opened under the shared
    // one.
    other.manager = client.manager;
    other.open();
    other.completeHandshake();
    InProcessClient elsewhere;
    elsewhere.open();
    elsewhere.completeHandshake();
    Reports any(client.manager->onAnyDownload());
    auto c = elsewhere.connection->downloadAsset(hash, 0, 0.0f);
    EXPECT_FALSE(client.manager->isAnyDownloading(hash));
    EXPECT_TRUE(elsewhere.manager->isAnyDownloading(hash));

    auto a = client.connection->downloadAsset(hash, 0, 0.0f);
    auto b = other.connection->downloadAsset(hash, 0, 0.0f);
    EXPECT_TRUE(client.manager->isAnyDownloading(hash));
    EXPECT_EQ(any.list, (std::vector<std::pair<QByteArray, bool>>{{hash, true}}));

    core().processAssetDownloadResponse(response(1, Korrin::MessageAssetDownloadResponse::Refused, "gone"));
    // The count went from 2 to 1, so no end is reported: the other connection is still downloading
    // the hash.
    EXPECT_EQ(any.list.size(), 1u);
    EXPECT_TRUE(client.manager->isAnyDownloading(hash));

    // Destroying a connection ends what it was still downloading (its last owner may be the main thread).
    other.connection.reset();
    // The end is waited for, because it need not have been reported by the time reset() returns.
    ASSERT_TRUE(waitFor([&] { return any.list.size() == 2; }));
    EXPECT_EQ(any.list, (std::vector<std::pair<QByteArray, bool>>{{hash, true}, {hash, false}}));
    EXPECT_FALSE(client.manager->isAnyDownloading(hash));
}

TEST_F(ClientAssetTransfersTest, UnknownEndedDownloadIsLoggedAndChangesNothing)
{
    TestSupport::TraceCapture trace;
    Reports any(client.manager->onAnyDownload());
    // Ending a hash that has no count must not take it below zero or raise an event, or a later
    // start could be miscounted.
    client.manager->internal()->syncDownload("never-started", false);
    EXPECT_EQ(trace.count("ClientToServerConnectionInternal::init # Unknown download"), 1);
    EXPECT_TRUE(any.list.empty());
}

TEST_F(ClientAssetTransfersTest, ReaderEventsFeedTheSetsAndTheHostEvents)
{
    Reports downloads(client.connection->downloadStateChanged);
    Reports uploads(client.connection->uploadStateChanged);
    const std::shared_ptr<Korrin::AssetReader> reader = core().assetReader();
    ASSERT_TRUE(reader);
    // Repeated calls return the same reader, so listeners added to it keep hearing the
    // connection's transfers until it closes.
    EXPECT_EQ(core().assetReader(), reader);

    // The connection holds a set and not a count: two starts and a single end leave the hash out
    // of it, with one report for each change.
    reader->onSending.raise(hash, true);
    reader->onSending.raise(hash, true);
    EXPECT_TRUE(client.connection->isUploading());
    EXPECT_TRUE(client.connection->isUploading(hash));
    reader->onSending.raise(hash, false);
    EXPECT_FALSE(client.connection->isUploading());
    EXPECT_EQ(uploads.list, (std::vector<std::pair<QByteArray, bool>>{{hash, true}, {hash, false}}));

    // Receiving feeds the same set and event that downloadAsset uses, so the manager's view
    // follows it too.
    reader->onReceiving.raise(hash, true);
    EXPECT_TRUE(client.connection->isDownloading(hash));
    reader->onReceiving.raise(hash, false);
    EXPECT_EQ(downloads.list, (std::vector<std::pair<QByteArray, bool>>{{hash, true}, {hash, false}}));
    EXPECT_FALSE(client.manager->isAnyDownloading(hash));

    // Closing drops the reader; the next one is new.
    client.connection->close();
    // The test still holds the old reader, so a new one cannot happen to get the same address and
    // the comparison is reliable.
    EXPECT_NE(core().assetReader(), reader);
}

TEST_F(ClientAssetTransfersTest, ReaderReportsFromItsWorkerReachTheHostOnTheMainThread)
{
    std::vector<QThread*> threads;
    // Records the thread it runs on. If the report were delivered directly, this would hold the
    // worker's thread instead of the main one.
    client.connection->uploadStateChanged.addListener(client.connection, [&](const QByteArray&, bool) {
        threads.push_back(QThread::currentThread());
    });
    const std::shared_ptr<Korrin::AssetReader> reader = core().assetReader();
    TestSupport::FunctionThread worker(QStringLiteral("reader-worker"), [&] { reader->onSending.raise(hash, true); });
    worker.start();
    // The worker has finished before the set is read, so the next check shows that the change did
    // not wait for the main thread's event loop.
    worker.wait();
    // The set changes at once; the host hears of it on its own thread.
    EXPECT_TRUE(client.connection->isUploading(hash));
    ASSERT_TRUE(waitFor([&] { return !threads.empty(); }));
    EXPECT_EQ(threads, std::vector<QThread*>{QCoreApplication::instance()->thread()});
}

} // namespace
