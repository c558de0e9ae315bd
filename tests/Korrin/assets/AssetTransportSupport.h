/*
 * Gives the transport tests two ways to watch traffic: a recording transport that stores outgoing
 * bundles in memory, and a pair of real TCP transports joined over the loopback interface. The
 * encode and decode helpers turn messages into bundle bytes and back, so a test can inject a chunk
 * or inspect one taken from the recording. The recorder's bundle list is guarded by a mutex and
 * its test-controlled values are atomics, so a test may read them while another thread sends.
 */
#pragma once

#include "AssetTestSupport.h"
#include "support/WaitFor.h"
#include "support/assets/SqliteAssetStore.h"

#include "assets/MessageAssetDataChunk.h"
#include "assets/MessageAssetDataChunkError.h"
#include "brisko/BundleCore.h"
#include "futures/Future.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "tolvik/TransportManager.h"
#include "tolvik/TransportManagerTCP.h"

#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <vector>

namespace AssetTest {

// A transport that keeps what is sent and reports a queue size set by the test.
class RecordingTransport : public Tolvik::TransportManager {
public:
    RecordingTransport() : Tolvik::TransportManager(QStringLiteral("recording")) {}
    void send(int stream, const QByteArray& bundle) override
    {
        std::lock_guard lock(mutex);
        sent.emplace_back(stream, bundle);
    }
    void close() override {}
    // Gives the same figure for any stream number, so a test simulates a full or drained
    // connection by setting one value.
    qint64 bytesInWriteStream(int) const override { return queued.load(); }
    void applyReadingPaused(bool paused) override
    {
        readingPaused.store(paused);
        // Counts calls, not transitions: pausing twice in a row adds two, which lets a test notice
        // redundant requests.
        ++pauseChanges;
    }
    std::vector<std::pair<int, QByteArray>> bundles() const
    {
        std::lock_guard lock(mutex);
        // Returns a copy made under the lock, so the caller can walk through it while further
        // sends append to the original.
        return sent;
    }
    size_t count() const { return bundles().size(); }

    std::atomic<qint64> queued{0};
    std::atomic<bool> readingPaused{false};
    std::atomic<int> pauseChanges{0};

protected:
    void protocolFailure(const QString&) override {}

private:
    mutable std::mutex mutex;
    std::vector<std::pair<int, QByteArray>> sent;
};

// The first message of a stream-9 bundle.
struct Decoded {
    // Tells which of the two members below was filled; the other one keeps its default state.
    int type = 0;
    Korrin::MessageAssetDataChunk chunk;
    Korrin::MessageAssetDataChunkError error;
};

inline Decoded decode(const QByteArray& bundle)
{
    Brisko::BundleCore core(bundle);
    Korrin::MessageReader reader(core, nullptr, 0);
    Decoded out;
    out.type = reader.readMessageType();
    if (out.type == Korrin::MESSAGE_ASSET_DATA_CHUNK)
        out.chunk.read(reader);
    else
        out.error.read(reader);
    return out;
}

// The comma fold writes the messages in argument order into one bundle, so a single call can build
// a bundle of several messages.
template <typename... Messages>
QByteArray encode(const Messages&... messages)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, 0);
    (messages.write(writer), ...);
    return bundle.bytes();
}

inline Korrin::MessageAssetDataChunk chunkOf(const QByteArray& hash, uint64_t offset, const QByteArray& data)
{
    Korrin::MessageAssetDataChunk chunk;
    chunk.hash = hash;
    chunk.offset = offset;
    chunk.data = data;
    return chunk;
}

// The failure text of a settled future; empty for a value.
inline std::string failureOf(const Futures::Future<Futures::Unit>& future)
{
    return future.hasException() ? future.result().exception().what() : std::string();
}

// Two TCP transports connected over 127.0.0.1, both in the connected state.
struct TcpPair {
    std::shared_ptr<Tolvik::TransportManagerTCP> client;
    std::shared_ptr<Tolvik::TransportManagerTCP> server;

    // The ASSERT macros leave just this method, so a calling test goes on after a failure here
    // unless it checks for one.
    void connect()
    {
        QTcpServer listener;
        // Port 0 lets the system choose a free port, so parallel test runs do not collide; the
        // client then reads the chosen number back.
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        client = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("client"), false);
        ASSERT_TRUE(client->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(listener.serverPort()))));
        ASSERT_TRUE(TestSupport::waitFor([&] { return listener.hasPendingConnections(); }));
        server = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("server"), true);
        server->init(listener.nextPendingConnection());
        ASSERT_TRUE(TestSupport::waitFor([&] {
            return client->state() == Tolvik::TransportManager::STATE_CONNECTED &&
                   server->state() == Tolvik::TransportManager::STATE_CONNECTED;
        }));
    }
};

// A second store over its own account database, as the other end of a connection keeps.
using SecondStore = TestSupport::SqliteAssetStore;

} // namespace AssetTest
