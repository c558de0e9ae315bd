#include "AssetTransportSupport.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "assets/AssetReader.h"
#include "assets/AssetSyncHandler.h"
#include "assets/AssetWriterSync.h"
#include "core/MainThreadExecutor.h"
#include "core/MainThreadExecutorDriver.h"
#include "protocol/MessageStatistics.h"

#include "ferrow/BGThread.h"

#include <algorithm>
#include <functional>
#include <thread>

using namespace Korrin;
using namespace AssetTest;

namespace {

// One end of a connection: its transport, its reader and its asset data channel.
struct End {
    void open(std::shared_ptr<Tolvik::TransportManager> transport, std::shared_ptr<AssetStorage> store,
              Futures::Executor* executor, uint32_t connectionId)
    {
        receiving.clear();
        reader = AssetReader::create(transport);
        handler = AssetSyncHandler::create(reader, std::move(transport), std::move(store), executor, statistics, 0,
                                           connectionId);
        reader->onReceiving.addListener(token, [this](const QByteArray& hash, bool active) {
            receiving.emplace_back(hash, active);
        });
    }
    void close()
    {
        handler.reset();
        if (reader)
            reader->stop();
        reader.reset();
    }
    ~End() { close(); }

    MessageStatistics statistics;
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetSyncHandler> handler;
    std::vector<std::pair<QByteArray, bool>> receiving;
    std::shared_ptr<int> token = std::make_shared<int>(0);
};

class AssetSyncHandlerTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        start();
        driver = std::make_unique<MainThreadExecutorDriver>(executor);
    }
    void TearDown() override
    {
        driver.reset();
        executor->drain();
        StoreFixture::TearDown();
        // Writers end on the shared pool and post their last continuations to this executor:
        // they run before the executor goes.
        Ferrow::BGThread::instance()->waitAll();
        executor->drain();
    }
    AssetStorage::ItemPtr stored(AssetStorage& into, const QByteArray& content, const QString& name = QString())
    {
        auto item = into.createOrFindItem(QByteArray(), publicHashOf(content), content.size(), name);
        EXPECT_TRUE(into.createAssetWriterSync(item->publicHash, 0)->writeSync(content));
        return item;
    }
    static AssetStorage::ItemPtr announced(AssetStorage& into, const AssetStorage::ItemPtr& item)
    {
        return into.createOrFindItem(QByteArray(), item->publicHash, item->size, item->originalFilename);
    }

    std::shared_ptr<MainThreadExecutor> executor = std::make_shared<MainThreadExecutor>();
    std::unique_ptr<MainThreadExecutorDriver> driver;
};

TEST_F(AssetSyncHandlerTest, UploadAndDownloadAtOnceOverTcpIntoTwoStores)
{
    TcpPair tcp;
    ASSERT_NO_FATAL_FAILURE(tcp.connect());
    SecondStore server;
    End clientEnd, serverEnd;
    clientEnd.open(tcp.client, store, executor.get(), 0);
    serverEnd.open(tcp.server, server.store, executor.get(), 7);

    const QByteArray upContent = bytes(3 << 20, 21), downContent = bytes(1 << 20, 22);
    auto up = stored(*store, upContent, QStringLiteral("up.bin"));
    auto upTarget = announced(*server.store, up);
    auto down = stored(*server.store, downContent, QStringLiteral("down.bin"));
    auto downTarget = announced(*store, down);

    auto uploaded = clientEnd.reader->addReadJob(up, 0, -3.0f);
    auto downloaded = serverEnd.reader->addReadJob(down, 0, -1.0f);
    ASSERT_TRUE(TestSupport::waitFor([&] { return upTarget->verified.load() && downTarget->verified.load(); },
                                     std::chrono::seconds(60)));
    ASSERT_TRUE(TestSupport::waitFor([&] { return uploaded.isReady() && downloaded.isReady(); }));
    EXPECT_TRUE(uploaded.hasValue());
    EXPECT_TRUE(downloaded.hasValue());
    EXPECT_EQ(readFile(upTarget->filePath), upContent);
    EXPECT_EQ(readFile(downTarget->filePath), downContent);

    // Each receiving end reported its transfer starting and, once settled, ending.
    ASSERT_TRUE(TestSupport::waitFor([&] { return serverEnd.receiving.size() >= 2 && clientEnd.receiving.size() >= 2; }));
    EXPECT_EQ(serverEnd.receiving.front(), std::make_pair(up->publicHash, true));
    EXPECT_EQ(serverEnd.receiving.back(), std::make_pair(up->publicHash, false));
    EXPECT_EQ(clientEnd.receiving.front(), std::make_pair(down->publicHash, true));
    EXPECT_EQ(clientEnd.receiving.back(), std::make_pair(down->publicHash, false));
    EXPECT_EQ(serverEnd.handler->activeTransfers(), 0u);
    EXPECT_EQ(clientEnd.handler->activeTransfers(), 0u);
}

struct RefusedUpload {
    const char* name;
    // Prepares the receiving store (and may hold a writer there); returns what stays alive meanwhile.
    std::function<std::shared_ptr<void>(AssetStorage& server, const AssetStorage::ItemPtr& item, AssetSyncHandler&)>
        prepare;
    const char* text;
    bool loggedAtReceiver; // everything but a duplicate writer is logged where it happened
};

TEST_F(AssetSyncHandlerTest, RefusedUploadEndsTheTransferAtBothEnds)
{
    // Larger than what the reader sends before the refusal can come back, so that the job is still running.
    const QByteArray content = bytes(16 << 20, 30);
    const RefusedUpload cases[] = {
        {"unknown item", [](AssetStorage&, const AssetStorage::ItemPtr&, AssetSyncHandler&) { return nullptr; },
         "Failed to find asset", true},
        {"item written by another transfer",
         [](AssetStorage& server, const AssetStorage::ItemPtr& item, AssetSyncHandler&) -> std::shared_ptr<void> {
             announced(server, item);
             return server.createAssetWriterSync(item->publicHash, 0);
         },
         "Asset file is already being written to", false},
        {"complete item",
         [&content](AssetStorage& server, const AssetStorage::ItemPtr& item, AssetSyncHandler&) -> std::shared_ptr<void> {
             announced(server, item);
             EXPECT_TRUE(server.createAssetWriterSync(item->publicHash, 0)->writeSync(content));
             return nullptr;
         },
         "Asset is already complete", true},
        {"hash this connection may not write",
         [](AssetStorage& server, const AssetStorage::ItemPtr& item, AssetSyncHandler& handler) -> std::shared_ptr<void> {
             announced(server, item);
             handler.setUploadCheck([](const QByteArray&) { return false; });
             return nullptr;
         },
         "Permission denied", true},
    };
    auto item = stored(*store, content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair tcp;
        ASSERT_NO_FATAL_FAILURE(tcp.connect());
        SecondStore server;
        End clientEnd, serverEnd;
        clientEnd.open(tcp.client, store, executor.get(), 0);
        serverEnd.open(tcp.server, server.store, executor.get(), 7);
        const auto held = c.prepare(*server.store, item, *serverEnd.handler);
        const auto before = server.store->item(item->publicHash);
        const uint64_t receivedBefore = before ? before->receivedSize.load() : 0;

        TestSupport::TraceCapture trace;
        auto upload = clientEnd.reader->addReadJob(item, 0, 0.0f);
        ASSERT_TRUE(TestSupport::waitFor([&] { return upload.isReady(); }));
        EXPECT_EQ(failureOf(upload), c.text);
        // The uploader's failed job is reported back once, which the receiving end logs; chunks still under
        // way are refused too.
        const QByteArray fromPeer = "Asset error from the peer: " + shortHexHash(item->publicHash) + ": " + c.text;
        ASSERT_TRUE(TestSupport::waitFor([&] { return trace.count(fromPeer) > 0; })) << trace.text().constData();
        if (c.loggedAtReceiver) {
            EXPECT_GE(trace.count("Asset error: " + shortHexHash(item->publicHash) + ": " + c.text), 1);
        } else {
            EXPECT_EQ(trace.count("Asset error: "), 0) << trace.text().constData();
            EXPECT_EQ(trace.count("Asset error from the peer"), 1) << trace.text().constData();
        }
        EXPECT_EQ(serverEnd.handler->activeTransfers(), 0u);
        ASSERT_FALSE(serverEnd.receiving.empty());
        EXPECT_EQ(serverEnd.receiving.back(), std::make_pair(item->publicHash, false));
        if (before) {
            EXPECT_EQ(before->receivedSize.load(), receivedBefore);
        }
    }
}

class AssetSyncHandlerChunksTest : public AssetSyncHandlerTest {
protected:
    void SetUp() override
    {
        AssetSyncHandlerTest::SetUp();
        transport = std::make_shared<RecordingTransport>();
        end.open(transport, store, executor.get(), 3);
    }
    void TearDown() override
    {
        end.close();
        AssetSyncHandlerTest::TearDown();
    }
    AssetStorage::ItemPtr announce(const QByteArray& content)
    {
        return store->createOrFindItem(QByteArray(), publicHashOf(content), content.size(), QString());
    }
    void receive(const QByteArray& hash, uint64_t offset, const QByteArray& data)
    {
        end.handler->receiveData(STREAM_ASSET_DATA, encode(chunkOf(hash, offset, data)));
    }
    // The chunk errors sent to the peer so far.
    std::vector<MessageAssetDataChunkError> errorsSent() const
    {
        std::vector<MessageAssetDataChunkError> errors;
        for (const auto& [stream, bundle] : transport->bundles()) {
            EXPECT_EQ(stream, STREAM_ASSET_DATA);
            const auto message = decode(bundle);
            if (message.type == MESSAGE_ASSET_DATA_CHUNK_ERROR)
                errors.push_back(message.error);
        }
        return errors;
    }

    std::shared_ptr<RecordingTransport> transport;
    End end;
};

TEST_F(AssetSyncHandlerChunksTest, ChunksMustFollowTheQueuedEndAndStayWithinTheSize)
{
    struct Case {
        const char* name;
        uint64_t offset;
        int length;
        const char* text;
    } const cases[] = {
        {"chunk behind the queued end", 24576, 24576, "MessageAssetDataChunk: wrong offset"},
        {"chunk ahead of the queued end", 3 * 24576, 1, "MessageAssetDataChunk: wrong offset"},
        {"chunk past the announced size", 2 * 24576, 24577, "Chunk exceeds the asset size"},
    };
    int seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<RecordingTransport>();
        end.close();
        end.open(transport, store, executor.get(), 3);
        const QByteArray content = bytes(3 * 24576, ++seed);
        const QByteArray padded = content + bytes(2, 0);
        auto item = announce(content);
        receive(item->publicHash, 0, content.left(24576));
        receive(item->publicHash, 24576, content.mid(24576, 24576));
        EXPECT_TRUE(errorsSent().empty());
        EXPECT_EQ(end.handler->activeTransfers(), 1u);

        receive(item->publicHash, c.offset, padded.mid(static_cast<int>(c.offset), c.length));
        const auto errors = errorsSent();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].hash, item->publicHash);
        EXPECT_EQ(errors[0].code, MessageAssetDataChunkError::Failure);
        EXPECT_EQ(errors[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(end.handler->activeTransfers(), 0u);
        EXPECT_EQ(end.receiving.back(), std::make_pair(item->publicHash, false));
        ASSERT_TRUE(TestSupport::waitFor([&] { return item->writer.expired(); }));
        EXPECT_FALSE(item->verified.load());
    }
}

TEST_F(AssetSyncHandlerChunksTest, ChannelGoneWritesTheQueuedChunksAndLeavesTheItemOpen)
{
    // 16 MB arrive in one burst, far faster than the pool writes them; then the connection goes.
    constexpr int kChunk = 262144, kChunks = 64;
    const QByteArray content = bytes(kChunk * (kChunks + 4), 82);
    auto item = announce(content);
    for (int i = 0; i < kChunks; ++i)
        receive(item->publicHash, uint64_t(i) * kChunk, content.mid(i * kChunk, kChunk));
    end.close();
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->writer.expired(); }, std::chrono::seconds(60)));
    // Every chunk that arrived is in the store: the resumed upload sends none of them again.
    EXPECT_EQ(item->receivedSize.load(), uint64_t(kChunks) * kChunk);
    EXPECT_FALSE(item->verified.load());
    EXPECT_TRUE(errorsSent().empty());
    EXPECT_EQ(readFile(item->filePath), content.left(kChunks * kChunk));
}

// Occupies every thread of the shared pool until released: a disk that takes nothing for a while.
class PoolBlocker {
public:
    PoolBlocker()
    {
        const auto pool = Ferrow::BGThread::instance();
        for (int i = 0; i < pool->threadCount(); ++i) {
            auto task = std::make_shared<Blocker>(m_released);
            m_tasks.push_back(task);
            pool->addTask(task);
        }
        EXPECT_TRUE(TestSupport::waitFor([&] {
            return std::all_of(m_tasks.begin(), m_tasks.end(), [](const auto& t) { return t->started.load(); });
        }));
    }
    ~PoolBlocker() { release(); }
    void release() { m_released->store(true); }

private:
    struct Blocker : Ferrow::Task {
        explicit Blocker(std::shared_ptr<std::atomic<bool>> released) : released(std::move(released)) {}
        void doTask() override
        {
            started.store(true);
            while (!released->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            setState(State::Done);
        }
        std::shared_ptr<std::atomic<bool>> released;
        std::atomic<bool> started{false};
    };
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<Blocker>> m_tasks;
};

// A writer that cannot keep up pauses the link's reading long before its queue reaches its bound, instead of
// failing the transfer with "Too much asset data queued"; once its queue has drained, reading goes on and the
// transfer completes.
TEST_F(AssetSyncHandlerChunksTest, WriterBehindTheLinkPausesReadingUntilItsQueueDrains)
{
    constexpr int kChunk = 262144, kChunks = 64;
    constexpr uint64_t kBound = 4u << 20;
    store->setMaxQueuedBytesPerWriter(kBound);
    const QByteArray content = bytes(kChunk * kChunks, 83);
    auto item = announce(content);
    auto blocker = std::make_unique<PoolBlocker>();
    int sent = 0;
    // What a paused link still delivers: the rest of what it had read, here the chunks the test hands on.
    while (!transport->readingPaused.load() && sent < kChunks) {
        receive(item->publicHash, uint64_t(sent) * kChunk, content.mid(sent * kChunk, kChunk));
        ++sent;
    }
    ASSERT_TRUE(transport->readingPaused.load());
    EXPECT_EQ(uint64_t(sent) * kChunk, kBound / 4) << "pauses at a quarter of the bound";
    EXPECT_TRUE(end.handler->holdsReading());
    for (int i = 0; i < 4; ++i, ++sent)
        receive(item->publicHash, uint64_t(sent) * kChunk, content.mid(sent * kChunk, kChunk));
    EXPECT_TRUE(errorsSent().empty());
    EXPECT_EQ(transport->pauseChanges.load(), 1) << "one pause for one writer";

    blocker->release();
    ASSERT_TRUE(TestSupport::waitFor([&] { return !transport->readingPaused.load(); }));
    EXPECT_FALSE(end.handler->holdsReading());
    // The rest arrives as a link delivers it: nothing while reading is paused (the writer may fall behind again).
    for (; sent < kChunks; ++sent) {
        ASSERT_TRUE(TestSupport::waitFor([&] { return !transport->readingPaused.load(); }));
        receive(item->publicHash, uint64_t(sent) * kChunk, content.mid(sent * kChunk, kChunk));
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->verified.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(errorsSent().empty());
    EXPECT_EQ(readFile(item->filePath), content);
    // The finished writer lets reading go on.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !transport->readingPaused.load(); }));
}

// A writer that stops while it holds reading paused (its transfer refused, cancelled or its channel gone)
// lets reading go on: nothing waits for a queue that will never drain.
TEST_F(AssetSyncHandlerChunksTest, WriterStoppedWhileHoldingReadingLetsItGoOn)
{
    constexpr int kChunk = 262144;
    store->setMaxQueuedBytesPerWriter(4u << 20);
    const QByteArray content = bytes(kChunk * 8, 84);
    auto item = announce(content);
    PoolBlocker blocker;
    for (int i = 0; i < 4; ++i)
        receive(item->publicHash, uint64_t(i) * kChunk, content.mid(i * kChunk, kChunk));
    ASSERT_TRUE(transport->readingPaused.load());
    // The peer ends the transfer (code 1): the writer is cancelled with its queue full.
    MessageAssetDataChunkError error;
    error.hash = item->publicHash;
    error.code = MessageAssetDataChunkError::DuplicateWriter;
    error.text = QStringLiteral("gone");
    end.handler->processDataChunkError(error);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !transport->readingPaused.load(); }));
    EXPECT_FALSE(end.handler->holdsReading());
}

TEST_F(AssetSyncHandlerChunksTest, RefusedChunkKeepsTheChunksQueuedBeforeIt)
{
    // 16 MB arrive in one burst, far faster than the pool writes them; then a chunk past a gap is refused.
    constexpr int kChunk = 262144, kChunks = 64;
    const QByteArray content = bytes(kChunk * (kChunks + 4), 83);
    auto item = announce(content);
    for (int i = 0; i < kChunks; ++i)
        receive(item->publicHash, uint64_t(i) * kChunk, content.mid(i * kChunk, kChunk));
    receive(item->publicHash, uint64_t(kChunks + 1) * kChunk, content.mid((kChunks + 1) * kChunk, kChunk));
    const auto errors = errorsSent();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("MessageAssetDataChunk: wrong offset"));
    EXPECT_EQ(end.handler->activeTransfers(), 0u);
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->writer.expired(); }, std::chrono::seconds(60)));
    // Every chunk before the gap is in the store: the resumed upload starts behind them.
    EXPECT_EQ(item->receivedSize.load(), uint64_t(kChunks) * kChunk);
    EXPECT_FALSE(item->verified.load());
    EXPECT_EQ(readFile(item->filePath), content.left(kChunks * kChunk));
    receive(item->publicHash, uint64_t(kChunks) * kChunk, content.mid(kChunks * kChunk));
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->verified.load(); }, std::chrono::seconds(60)));
    EXPECT_EQ(readFile(item->filePath), content);
}

TEST_F(AssetSyncHandlerChunksTest, FirstChunkRestartsResumesOrIsRefusedByItsOffset)
{
    struct Case {
        uint64_t offset;
        const char* text; // empty: accepted, and the rest completes the item
    } const cases[] = {
        {0, ""},
        {5000, ""},
        {3000, "Item offset mismatch, received size: 5000, given offset: 3000, asset size: 20000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        TestSupport::TraceCapture trace;
        transport = std::make_shared<RecordingTransport>();
        end.close();
        end.open(transport, store, executor.get(), 3);
        const QByteArray data = bytes(20000, 50 + static_cast<int>(c.offset));
        auto item = announce(data);
        {
            auto partial = store->createAssetWriterSync(item->publicHash, 0);
            ASSERT_TRUE(partial->writeSync(data.left(5000)));
        }
        ASSERT_EQ(item->receivedSize.load(), 5000u);

        receive(item->publicHash, c.offset, data.mid(static_cast<int>(c.offset)));
        const auto errors = errorsSent();
        if (*c.text) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].text, QString::fromLatin1(c.text));
            EXPECT_EQ(trace.count("Asset error: " + shortHexHash(item->publicHash) + ": " + c.text), 1);
            EXPECT_EQ(item->receivedSize.load(), 5000u);
            continue;
        }
        EXPECT_TRUE(errors.empty());
        // The last chunk leaves the list at once; the writer goes on and verifies the item.
        EXPECT_EQ(end.handler->activeTransfers(), 0u);
        ASSERT_TRUE(TestSupport::waitFor([&] { return item->verified.load(); }));
        EXPECT_EQ(readFile(item->filePath), data);
        ASSERT_TRUE(TestSupport::waitFor([&] { return end.receiving.size() == 2; }));
        EXPECT_EQ(end.receiving[1], std::make_pair(item->publicHash, false));
    }
}

TEST_F(AssetSyncHandlerChunksTest, BundleIsHandledUpToItsFirstFaultyMessage)
{
    const QByteArray content = bytes(30000, 60);
    auto item = announce(content);
    QByteArray bundle = encode(chunkOf(item->publicHash, 0, content.left(10000)));
    bundle += QByteArray("\xe7\x03\x00\x00", 4); // a message id this stream does not carry
    bundle += encode(chunkOf(item->publicHash, 10000, content.mid(10000, 10000)));
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { end.handler->receiveData(STREAM_ASSET_DATA, bundle); }),
              "AssetSyncHandler::receiveData # Unknown message");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { end.handler->receiveData(2, bundle); }),
              "AssetSyncHandler::receiveData # Wrong stream index");
    // Only the first chunk was queued: the next one must start at 10000.
    receive(item->publicHash, 10000, content.mid(10000));
    EXPECT_TRUE(errorsSent().empty());
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->verified.load(); }));
    EXPECT_EQ(readFile(item->filePath), content);
}

TEST_F(AssetSyncHandlerChunksTest, PeerErrorCancelsTheWriterAndTheReadJob)
{
    const QByteArray incoming = bytes(50000, 70), outgoing = bytes(200000, 71);
    auto item = announce(incoming);
    receive(item->publicHash, 0, incoming.left(1000));
    ASSERT_EQ(end.handler->activeTransfers(), 1u);

    auto sending = stored(*store, outgoing);
    transport->queued = AssetReader::kInitialWindow * 4; // the job waits for a window that never comes
    auto job = end.reader->addReadJob(sending, 0, 0.0f);

    TestSupport::TraceCapture trace;
    MessageAssetDataChunkError first, second;
    first.hash = item->publicHash;
    first.text = QStringLiteral("disk full");
    second.hash = sending->publicHash;
    second.code = MessageAssetDataChunkError::DuplicateWriter;
    second.text = QStringLiteral("Asset file is already being written to");
    end.handler->receiveData(STREAM_ASSET_DATA, encode(first, second));

    EXPECT_EQ(end.handler->activeTransfers(), 0u);
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->writer.expired() && job.isReady(); }));
    EXPECT_EQ(failureOf(job), "Asset file is already being written to");
    EXPECT_EQ(trace.count("Asset error from the peer: " + shortHexHash(item->publicHash) + ": disk full"), 1);
    EXPECT_EQ(trace.count("Asset error from the peer"), 1) << "a duplicate writer is not logged";
    // The next chunk of the cancelled transfer starts a new one where the item's bytes end.
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->writer.expired(); }));
    const uint64_t kept = item->receivedSize.load();
    EXPECT_LE(kept, 1000u);
    receive(item->publicHash, kept, incoming.mid(static_cast<int>(kept)));
    ASSERT_TRUE(TestSupport::waitFor([&] { return item->verified.load(); }));
    EXPECT_EQ(readFile(item->filePath), incoming);
}

TEST_F(AssetSyncHandlerChunksTest, LongErrorTextIsCutAtACharacterBoundary)
{
    QString text;
    while (text.toUtf8().size() < 70000)
        text += QStringLiteral("\u00e9\u20ac"); // two and three bytes in UTF-8
    end.handler->sendError(QByteArray(32, 'h'), MessageAssetDataChunkError::Failure, text);
    const auto errors = errorsSent();
    ASSERT_EQ(errors.size(), 1u);
    const QByteArray sent = errors[0].text.toUtf8();
    EXPECT_LE(sent.size(), 65536);
    EXPECT_GT(sent.size(), 65536 - 3);
    EXPECT_TRUE(text.toUtf8().startsWith(sent));
}

TEST_F(AssetSyncHandlerTest, CutConnectionResumesAtTheReceivedSize)
{
    const QByteArray content = bytes(24 << 20, 80);
    auto item = stored(*store, content, QStringLiteral("large.bin"));
    SecondStore server;
    auto target = announced(*server.store, item);
    uint64_t cutAt = 0;
    {
        TcpPair tcp;
        ASSERT_NO_FATAL_FAILURE(tcp.connect());
        End clientEnd, serverEnd;
        clientEnd.open(tcp.client, store, executor.get(), 0);
        serverEnd.open(tcp.server, server.store, executor.get(), 7);
        auto upload = clientEnd.reader->addReadJob(item, 0, -24.0f);
        ASSERT_TRUE(TestSupport::waitFor([&] { return target->receivedSize.load() >= (4u << 20); },
                                         std::chrono::seconds(60)));
        // The link breaks: both connections drop their channels, the receiving writer is cancelled.
        tcp.client->close();
        serverEnd.close();
        clientEnd.close();
        ASSERT_TRUE(TestSupport::waitFor([&] { return target->writer.expired(); }));
        cutAt = target->receivedSize.load();
        ASSERT_LT(cutAt, target->size);
        EXPECT_FALSE(target->verified.load());
    }
    TcpPair tcp;
    ASSERT_NO_FATAL_FAILURE(tcp.connect());
    End clientEnd, serverEnd;
    clientEnd.open(tcp.client, store, executor.get(), 0);
    serverEnd.open(tcp.server, server.store, executor.get(), 8);
    // The uploader resumes from the byte count the receiving store reports.
    auto upload = clientEnd.reader->addReadJob(item, cutAt, -24.0f);
    ASSERT_TRUE(TestSupport::waitFor([&] { return target->verified.load(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(TestSupport::waitFor([&] { return upload.isReady(); }));
    EXPECT_TRUE(upload.hasValue());
    EXPECT_EQ(readFile(target->filePath), content);
    EXPECT_EQ(serverEnd.receiving.front(), std::make_pair(item->publicHash, true));
}

} // namespace

namespace {

// Counts the chunk bytes that reach a receiving channel, then hands each bundle on to it.
struct ChunkCounter : Tolvik::TransportReceiver {
    void receiveData(int stream, const QByteArray& bundle) override
    {
        const Decoded decoded = decode(bundle);
        if (decoded.type == MESSAGE_ASSET_DATA_CHUNK) {
            bytes += static_cast<uint64_t>(decoded.chunk.data.size());
            largest = std::max<uint64_t>(largest, static_cast<uint64_t>(decoded.chunk.data.size()));
        }
        target->receiveData(stream, bundle);
    }
    Tolvik::TransportReceiver* target = nullptr;
    uint64_t bytes = 0;
    uint64_t largest = 0;
};

TEST_F(AssetSyncHandlerTest, CutKeepsEveryChunkThatArrivedSoAtMostOneChunkIsSentAgain)
{
    const QByteArray content = bytes(24 << 20, 81);
    auto item = stored(*store, content, QStringLiteral("large.bin"));
    SecondStore server;
    auto target = announced(*server.store, item);
    ChunkCounter before, after;
    uint64_t cutAt = 0;
    {
        TcpPair tcp;
        ASSERT_NO_FATAL_FAILURE(tcp.connect());
        End clientEnd, serverEnd;
        clientEnd.open(tcp.client, store, executor.get(), 0);
        serverEnd.open(tcp.server, server.store, executor.get(), 7);
        before.target = serverEnd.handler.get();
        tcp.server->setReceiver(STREAM_ASSET_DATA, &before);
        auto upload = clientEnd.reader->addReadJob(item, 0, -24.0f);
        ASSERT_TRUE(TestSupport::waitFor([&] { return before.bytes >= (6u << 20); }, std::chrono::seconds(60)));
        // The link breaks while the receiving writer still has chunks queued.
        tcp.server->setReceiver(STREAM_ASSET_DATA, nullptr);
        tcp.client->close();
        serverEnd.close();
        clientEnd.close();
        ASSERT_TRUE(TestSupport::waitFor([&] { return target->writer.expired(); }));
        cutAt = target->receivedSize.load();
        ASSERT_LT(cutAt, target->size);
    }
    // Every byte that arrived before the cut is in the receiving store.
    EXPECT_EQ(cutAt, before.bytes);

    TcpPair tcp;
    ASSERT_NO_FATAL_FAILURE(tcp.connect());
    End clientEnd, serverEnd;
    clientEnd.open(tcp.client, store, executor.get(), 0);
    serverEnd.open(tcp.server, server.store, executor.get(), 8);
    after.target = serverEnd.handler.get();
    tcp.server->setReceiver(STREAM_ASSET_DATA, &after);
    auto upload = clientEnd.reader->addReadJob(item, cutAt, -24.0f);
    ASSERT_TRUE(TestSupport::waitFor([&] { return target->verified.load(); }, std::chrono::seconds(60)));
    tcp.server->setReceiver(STREAM_ASSET_DATA, nullptr);
    EXPECT_EQ(readFile(target->filePath), content);
    const uint64_t resent = before.bytes + after.bytes - static_cast<uint64_t>(content.size());
    EXPECT_LE(resent, std::max(before.largest, after.largest));
    RecordProperty("resent_bytes", std::to_string(resent));
}

} // namespace
