#pragma once

#include "protocol/ProtocolVersion.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace Futures {
class Executor;
}
namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class AssetReader;
class AssetStorage;
class AssetWriterAsync;
class MessageAssetDataChunk;
class MessageAssetDataChunkError;
class MessageStatistics;

// The receiving end of stream 9 of one connection: writes the peer's 804 chunks into the local store
// through queued writers and exchanges 805 chunk errors with the peer. Chunks arrive on the transport's
// thread; writer completions continue on the executor, which must run on that same thread.
class AssetSyncHandler : public Tolvik::TransportReceiver, public std::enable_shared_from_this<AssetSyncHandler> {
public:
    // Whether this connection may write the asset of a public hash; refused chunks answer "Permission denied".
    using UploadCheck = std::function<bool(const QByteArray& publicHash)>;
    // The link's reader of downloads as it stands when a transfer needs it (null while there is none), for a
    // link whose reader is made only with its first download.
    using ReaderSource = std::function<std::shared_ptr<AssetReader>()>;

    static std::shared_ptr<AssetSyncHandler> create(std::shared_ptr<AssetReader> reader,
                                                    std::shared_ptr<Tolvik::TransportManager> transport,
                                                    std::shared_ptr<AssetStorage> storage, Futures::Executor* executor,
                                                    MessageStatistics& statistics, ProtocolVersion protocolVersion,
                                                    uint32_t connectionId);
    static std::shared_ptr<AssetSyncHandler> create(ReaderSource reader,
                                                    std::shared_ptr<Tolvik::TransportManager> transport,
                                                    std::shared_ptr<AssetStorage> storage, Futures::Executor* executor,
                                                    MessageStatistics& statistics, ProtocolVersion protocolVersion,
                                                    uint32_t connectionId);
    ~AssetSyncHandler() override;

    // Without a check every hash of an item in the store may be written.
    void setUploadCheck(UploadCheck check) { m_uploadCheck = std::move(check); }

    void receiveData(int stream, const QByteArray& bundle) override;
    void processDataChunk(const MessageAssetDataChunk& chunk);
    void processDataChunkError(const MessageAssetDataChunkError& error);
    // Ends the local transfer of the hash and tells the peer.
    void sendError(const QByteArray& publicHash, uint32_t code, const QString& text);
    // The link went: each transfer in progress writes what arrived and ends (onReceiving false), to be resumed
    // after its last chunk received. The connection calls it when its transport takes over a new link.
    void endTransfers();

    // Transfers with a live entry (for diagnostics and tests).
    size_t activeTransfers() const;
    // Whether a writer's full queue holds the link's reading back.
    bool holdsReading() const { return !m_holdingReading.empty(); }

private:
    AssetSyncHandler(ReaderSource reader, std::shared_ptr<Tolvik::TransportManager> transport,
                     std::shared_ptr<AssetStorage> storage, Futures::Executor* executor, MessageStatistics& statistics,
                     ProtocolVersion protocolVersion, uint32_t connectionId);

    std::shared_ptr<AssetReader> reader() const { return m_reader ? m_reader() : nullptr; }
    void writeChunk(const MessageAssetDataChunk& chunk);
    std::shared_ptr<AssetWriterAsync> startWriter(const MessageAssetDataChunk& chunk);
    void cancelWriter(const QByteArray& publicHash);
    // Ends the transfer after what its writer has queued is written.
    void finishWriter(const QByteArray& publicHash);
    // A writer whose queue fills up faster than the disk takes it pauses the link's reading until the
    // queue has drained to half of that mark; the peer's sends back up meanwhile.
    void holdReadingFor(const QByteArray& publicHash, const std::shared_ptr<AssetWriterAsync>& writer);
    void releaseReadingFor(const QByteArray& publicHash);

    const ReaderSource m_reader;
    const std::shared_ptr<Tolvik::TransportManager> m_transport;
    const std::shared_ptr<AssetStorage> m_storage;
    Futures::Executor* const m_executor;
    MessageStatistics& m_statistics;
    const ProtocolVersion m_protocolVersion;
    const uint32_t m_connectionId;
    UploadCheck m_uploadCheck;
    std::unordered_map<QByteArray, std::weak_ptr<AssetWriterAsync>> m_writers;
    // The hashes whose writers hold reading paused.
    std::unordered_set<QByteArray> m_holdingReading;
};

} // namespace Korrin
