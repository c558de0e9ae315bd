/*
 * Checks how a reader streams stored assets to a peer in chunks, paced by the transport's window,
 * and how its jobs end: sent, failed, cancelled or interrupted. Most tests use a recording
 * transport whose queued amount and window event they set by hand, which lets them decide when a
 * pass may send; the recorded bundles are then decoded and compared with the content. The future
 * from addReadJob() carries each job's outcome. The last test joins a reader and a queued writer
 * over TCP, between two stores.
 */
#include "AssetTransportSupport.h"
#include "support/WaitFor.h"

#include "assets/AssetReader.h"
#include "assets/AssetWriterAsync.h"
#include "assets/AssetWriterSync.h"
#include "assets/MessageAssetDataChunk.h"
#include "assets/MessageAssetDataChunkError.h"
#include "brisko/BundleCore.h"
#include "protocol/MessageReader.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <mutex>
#include <vector>

using namespace Korrin;
using namespace AssetTest;

namespace {

class AssetReaderTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        start();
        transport = std::make_shared<RecordingTransport>();
        reader = AssetReader::create(transport);
    }
    void TearDown() override
    {
        // The test that stops the reader also resets it, so the pointer can be null here.
        // Otherwise the reader is stopped and released before the base fixture is torn down.
        if (reader)
            reader->stop();
        reader.reset();
        StoreFixture::TearDown();
    }
    // Registers the content and writes all of it from offset 0 in one call. The true result is
    // expected because the bytes match the hash and size just registered.
    AssetStorage::ItemPtr stored(const QByteArray& content, const QString& name = QString())
    {
        auto item = store->createOrFindItem(QByteArray(), publicHashOf(content), content.size(), name);
        EXPECT_TRUE(store->createAssetWriterSync(item->publicHash, 0)->writeSync(content));
        return item;
    }
    // Releases a pass as the transport does when stream 9 drains.
    void drain()
    {
        // The queue has to be emptied before the event is raised; a pass woken while it still
        // looks full would be held back again.
        transport->queued = 0;
        transport->windowEvent.raise(AssetReader::kInitialWindow);
    }

    std::shared_ptr<RecordingTransport> transport;
    std::shared_ptr<AssetReader> reader;
};

TEST_F(AssetReaderTest, FirstPassSendsOneAndAHalfWindowsThenWaitsForTheWindow)
{
    const QByteArray content = bytes(100000, 1);
    auto item = stored(content, QStringLiteral("big.bin"));
    auto done = reader->addReadJob(item, 0, 1.0f);
    ASSERT_TRUE(TestSupport::waitFor([&] { return transport->count() == 1; }));
    auto first = decode(transport->bundles()[0].second);
    EXPECT_EQ(transport->bundles()[0].first, 9);
    EXPECT_EQ(first.type, MESSAGE_ASSET_DATA_CHUNK);
    EXPECT_EQ(first.chunk.hash, item->publicHash);
    EXPECT_EQ(first.chunk.offset, 0u);
    // The first chunk holds 24576 bytes although nothing has drained yet. Of the 100000 bytes,
    // 75424 are then left for later passes.
    EXPECT_EQ(first.chunk.data, content.left(24576));
    const auto stats = reader->collectStats();
    EXPECT_EQ(stats.name, QStringLiteral("big.bin"));
    EXPECT_EQ(stats.jobs, 1);
    EXPECT_EQ(stats.bytesLeft, 100000u - 24576u);

    // A full stream holds the pass back; each drained window lets one more chunk go.
    transport->queued = AssetReader::kInitialWindow;
    transport->windowEvent.raise(AssetReader::kInitialWindow);
    QByteArray received = first.chunk.data;
    while (!done.isReady()) {
        // Counted before draining, so that a chunk sent straight away is not missed by the wait or
        // by the loop that collects the data.
        const size_t before = transport->count();
        drain();
        // The future is part of the condition because a drain may finish the job without a further
        // chunk; waiting for the count alone could then time out.
        ASSERT_TRUE(TestSupport::waitFor([&] { return transport->count() > before || done.isReady(); }));
        for (size_t i = before; i < transport->count(); ++i)
            received += decode(transport->bundles()[i].second).chunk.data;
    }
    EXPECT_TRUE(done.hasValue());
    EXPECT_EQ(received, content);
    // The job leaves the reader's list just after its future completes.
    EXPECT_TRUE(TestSupport::waitFor([&] { return reader->collectStats().jobs == 0; }));
}

TEST_F(AssetReaderTest, HigherPriorityFirstThenOrderOfAdding)
{
    auto a = stored(bytes(1000, 2)), b = stored(bytes(1000, 3)), c = stored(bytes(1000, 4));
    transport->queued = AssetReader::kInitialWindow; // nothing goes until all three are queued
    auto fa = reader->addReadJob(a, 0, 1.0f);
    auto fb = reader->addReadJob(b, 0, 5.0f);
    auto fc = reader->addReadJob(c, 0, 5.0f);
    // A second job for a hash shares the pending one; its offset and priority are ignored.
    auto fb2 = reader->addReadJob(b, 500, 100.0f);
    drain();
    // Job a has the lowest priority and goes last, so c has been sent by the time a is ready. One
    // drain is enough for all three, as 3000 bytes fit into a single pass.
    ASSERT_TRUE(TestSupport::waitFor([&] { return fa.isReady() && fb2.isReady(); }));
    const auto sent = transport->bundles();
    // Three bundles for four calls: the repeated job for b sends nothing of its own, and b starts
    // at offset 0, not at the 500 asked for second.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(decode(sent[0].second).chunk.hash, b->publicHash);
    EXPECT_EQ(decode(sent[0].second).chunk.offset, 0u);
    EXPECT_EQ(decode(sent[1].second).chunk.hash, c->publicHash);
    EXPECT_EQ(decode(sent[2].second).chunk.hash, a->publicHash);
    EXPECT_TRUE(fb.hasValue() && fb2.hasValue() && fc.hasValue());
}

TEST_F(AssetReaderTest, ShortFileFailsTheJobAndTellsThePeer)
{
    const QByteArray content = bytes(50000, 5);
    auto item = store->createOrFindItem(QByteArray(), publicHashOf(content), content.size(), QString());
    // Written behind the store's back: the item promises 50000 bytes and the file has 30000. The
    // reader sends 24576, then the remaining 5424, and the next read comes up short, which makes
    // the error the third bundle.
    writeFile(item->filePath, content.left(30000));
    std::vector<std::pair<QByteArray, bool>> sending;
    std::mutex sendingMutex;
    auto owner = std::make_shared<int>();
    reader->onSending.addListener(owner, [&](QByteArray hash, bool on) {
        // The callback may run on another thread than the test, so it and the polling condition
        // below both take this mutex.
        std::lock_guard lock(sendingMutex);
        sending.emplace_back(hash, on);
    });
    auto done = reader->addReadJob(item, 0, 1.0f);
    ASSERT_TRUE(TestSupport::waitFor([&] { return transport->count() == 1; }));
    drain();
    ASSERT_TRUE(TestSupport::waitFor([&] { return transport->count() == 3; }));
    const auto sent = transport->bundles();
    EXPECT_EQ(decode(sent[1].second).chunk.data.size(), 30000 - 24576);
    const auto error = decode(sent[2].second);
    EXPECT_EQ(error.type, MESSAGE_ASSET_DATA_CHUNK_ERROR);
    EXPECT_EQ(error.error.code, 0u);
    EXPECT_TRUE(error.error.text.startsWith(QStringLiteral("Failed to read from "))) << error.error.text.toStdString();
    ASSERT_TRUE(done.isReady());
    EXPECT_TRUE(done.hasException());
    ASSERT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard lock(sendingMutex);
        return sending.size() == 2;
    }));
    // The event comes in pairs, on at the start and off at the end, and the off must come for a
    // failed job too.
    EXPECT_EQ(sending[0], std::make_pair(item->publicHash, true));
    EXPECT_EQ(sending[1], std::make_pair(item->publicHash, false));
}

TEST_F(AssetReaderTest, MissingFileAndCancellation)
{
    // Registered with a size of 4 but never written, so there is no file to read and the job fails
    // with an exception.
    auto missing = store->createOrFindItem(QByteArray(), publicHashOf("gone"), 4, QString());
    auto failed = reader->addReadJob(missing, 0, 1.0f);
    ASSERT_TRUE(TestSupport::waitFor([&] { return failed.isReady(); }));
    EXPECT_THROW(failed.value(), std::runtime_error);

    // Larger than a first pass may send, so the job is still open, waiting for the window, when the
    // cancellation comes, however fast the pool thread starts it.
    transport->queued = AssetReader::kInitialWindow;
    auto item = stored(bytes(AssetReader::kInitialWindow * 4, 6));
    auto cancelled = reader->addReadJob(item, 0, 1.0f);
    // Cancelling a hash that has no job must do nothing and leave the real job alone.
    reader->cancelReadJob(publicHashOf("no such job"), QStringLiteral("ignored"));
    reader->cancelReadJob(item->publicHash, QStringLiteral("Peer gave up"));
    // A pass already under way finishes before the cancellation reaches the job.
    ASSERT_TRUE(TestSupport::waitFor([&] { return cancelled.isReady(); }));
    try {
        cancelled.value();
        ADD_FAILURE() << "not cancelled";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Peer gave up");
    }
    // The reason passed to cancelReadJob() goes two ways: into the future's exception, and to the
    // peer as the last bundle.
    const auto last = decode(transport->bundles().back().second);
    EXPECT_EQ(last.error.text, QStringLiteral("Peer gave up"));
}

TEST_F(AssetReaderTest, StoppedReaderInterruptsItsJobsAndIsReleased)
{
    // The full queue keeps the small job from being sent, so it is still open when stop() is
    // called.
    transport->queued = AssetReader::kInitialWindow;
    auto item = stored(bytes(1000, 7));
    auto pending = reader->addReadJob(item, 0, 1.0f);
    std::weak_ptr<AssetReader> weak = reader;
    reader->stop();
    reader.reset();
    // Checked without waiting, so once stop() has returned nothing else may hold a strong
    // reference to the reader. The pending future outlives it and must still complete.
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(TestSupport::waitFor([&] { return pending.isReady(); }));
    try {
        pending.value();
        ADD_FAILURE() << "not interrupted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Operation interrupted");
    }
}

// Receives 804 chunks into a store through queued writers, as the receiving end of a connection does.
class ChunkSink : public Tolvik::TransportReceiver {
public:
    explicit ChunkSink(std::shared_ptr<AssetStorage> store) : m_store(std::move(store)) {}
    void receiveData(int, const QByteArray& bundle) override
    {
        const auto message = decode(bundle);
        ASSERT_EQ(message.type, MESSAGE_ASSET_DATA_CHUNK);
        // The writer is created on the first chunk, since the hash and start offset are known only
        // then. One sink therefore serves one asset.
        if (!writer)
            writer = m_store->createAssetWriterAsync(message.chunk.hash, message.chunk.offset, 0);
        // Each chunk must begin where the queued data ends. A gap, a repeat or a change of order
        // on the way fails here, before the bytes reach the writer.
        ASSERT_EQ(writer->queuedEnd(), message.chunk.offset);
        writer->write(message.chunk.data);
    }
    std::shared_ptr<AssetWriterAsync> writer;

private:
    std::shared_ptr<AssetStorage> m_store;
};

TEST_F(AssetReaderTest, RoundTripThroughTcpFollowsTheTransportsWindow)
{
    TcpPair tcp;
    ASSERT_NO_FATAL_FAILURE(tcp.connect());
    auto client = tcp.client;
    auto server = tcp.server;
    SecondStore other;
    auto receiving = other.store;

    // 8 MiB is about 341 times the 24576 bytes of a first pass, so the transfer has to keep going
    // on window events raised by the real transport.
    const QByteArray content = bytes(8 << 20, 8);
    auto item = stored(content, QStringLiteral("movie.mp4"));
    auto target = receiving->createOrFindItem(QByteArray(), item->publicHash, item->size, item->originalFilename);
    ChunkSink sink(receiving);
    client->setReceiver(9, &sink);

    auto serverReader = AssetReader::create(server);
    auto sent = serverReader->addReadJob(item, 0, -8.0f);
    // Waits for the receiving item to be verified, not just for the job to end, so the sending,
    // the queued writes and the final hash check are all covered.
    ASSERT_TRUE(TestSupport::waitFor([&] { return target->verified.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(sent.isReady() && sent.hasValue());
    EXPECT_EQ(readFile(target->filePath), content);
    // The client holds a raw pointer to the sink, and the sink is destroyed before the TCP pair
    // because it was declared later. The pointer has to be withdrawn first.
    client->setReceiver(9, nullptr);
    sink.writer.reset();
    serverReader->stop();
    serverReader.reset();
    receiving.reset();
}

} // namespace
