/*
 * Takes the asset chunks a peer sends on STREAM_ASSET_DATA and feeds them to queued writers, with
 * one map entry per public hash. receiveData splits a bundle into messages; a chunk goes through
 * processDataChunk to writeChunk, which continues a live writer or has startWriter make one, and a
 * standard exception on that way becomes an error message to the peer. m_writers holds weak
 * pointers, so a writer may vanish while its entry stays. m_holdingReading records whose queues
 * keep the transport's reading paused. Writer callbacks may come from other threads and go through
 * the executor before they touch either container.
 */
#include "assets/AssetSyncHandler.h"

#include "assets/AssetReader.h"
#include "assets/AssetStorage.h"
#include "assets/AssetWriterAsync.h"
#include "assets/MessageAssetDataChunk.h"
#include "assets/MessageAssetDataChunkError.h"
#include "brisko/BundleCore.h"
#include "ferrow/Trace.h"
#include "futures/BrokenPromise.h"
#include "futures/Future.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "tolvik/TransportManager.h"

#include <stdexcept>

namespace Korrin {

namespace {

// Reading pauses once a writer's queue holds this fraction of its bound, far from the bound itself, so that
// what is already on its way from the link still fits.
constexpr uint64_t kPauseFraction = 4;

} // namespace

AssetSyncHandler::AssetSyncHandler(ReaderSource reader,
                                   std::shared_ptr<Tolvik::TransportManager> transport,
                                   std::shared_ptr<AssetStorage> storage, Futures::Executor* executor,
                                   MessageStatistics& statistics, ProtocolVersion protocolVersion,
                                   uint32_t connectionId)
    : m_reader(std::move(reader)), m_transport(std::move(transport)), m_storage(std::move(storage)),
      m_executor(executor), m_statistics(statistics), m_protocolVersion(protocolVersion), m_connectionId(connectionId)
{
}

std::shared_ptr<AssetSyncHandler> AssetSyncHandler::create(std::shared_ptr<AssetReader> reader,
                                                           std::shared_ptr<Tolvik::TransportManager> transport,
                                                           std::shared_ptr<AssetStorage> storage,
                                                           Futures::Executor* executor, MessageStatistics& statistics,
                                                           ProtocolVersion protocolVersion, uint32_t connectionId)
{
    // A null reader leaves the source empty, and reader() then yields null, just as it does for a
    // source that returns null.
    ReaderSource source;
    if (reader)
        source = [reader = std::move(reader)] { return reader; };
    return create(std::move(source), std::move(transport), std::move(storage), executor, statistics, protocolVersion,
                  connectionId);
}

std::shared_ptr<AssetSyncHandler> AssetSyncHandler::create(ReaderSource reader,
                                                           std::shared_ptr<Tolvik::TransportManager> transport,
                                                           std::shared_ptr<AssetStorage> storage,
                                                           Futures::Executor* executor, MessageStatistics& statistics,
                                                           ProtocolVersion protocolVersion, uint32_t connectionId)
{
    // The constructor is private, which rules out make_shared. A shared owner must exist before
    // chunks arrive, because weak_from_this() would otherwise give startWriter and holdReadingFor
    // an empty pointer.
    std::shared_ptr<AssetSyncHandler> handler(new AssetSyncHandler(std::move(reader), std::move(transport),
                                                                   std::move(storage), executor, statistics,
                                                                   protocolVersion, connectionId));
    // The transport gets a plain pointer, so the destructor has to take it back.
    if (handler->m_transport)
        handler->m_transport->setReceiver(STREAM_ASSET_DATA, handler.get());
    return handler;
}

AssetSyncHandler::~AssetSyncHandler()
{
    // Another handler may have registered for the stream in the meantime; its registration must
    // stay.
    if (m_transport && m_transport->receiver(STREAM_ASSET_DATA) == this)
        m_transport->setReceiver(STREAM_ASSET_DATA, nullptr);
    // The link went: what arrived is kept, so that a resumed upload starts after the last chunk received.
    for (auto& [hash, weak] : m_writers) {
        if (const auto writer = weak.lock())
            writer->finishQueued();
    }
    // The drain listeners hold the handler weakly and cannot resume reading once it is gone, so a
    // pause still in force is lifted here.
    if (!m_holdingReading.empty() && m_transport)
        m_transport->setReadingPaused(false);
}

void AssetSyncHandler::endTransfers()
{
    // The sender may have handed its last chunks to the lost link and finished: none of them will come.
    std::unordered_map<QByteArray, std::weak_ptr<AssetWriterAsync>> writers;
    // The map is emptied before the listeners run, so one that calls back into the handler cannot
    // disturb the loop, and the next chunk of a hash starts a new writer.
    writers.swap(m_writers);
    for (auto& [hash, weak] : writers) {
        const auto writer = weak.lock();
        if (!writer)
            continue;
        writer->finishQueued();
        if (const std::shared_ptr<AssetReader> assets = reader())
            assets->onReceiving.raise(hash, false);
    }
}

size_t AssetSyncHandler::activeTransfers() const
{
    // Entries can outlive writers that ended by themselves, so expired ones are left out of the
    // count. A transfer whose last chunk is queued has already left the map and does not count
    // either, even while its writer is still busy.
    size_t live = 0;
    for (const auto& [hash, weak] : m_writers)
        live += weak.expired() ? 0 : 1;
    return live;
}

void AssetSyncHandler::receiveData(int stream, const QByteArray& bundle)
{
    if (stream != STREAM_ASSET_DATA)
        throw std::invalid_argument("AssetSyncHandler::receiveData # Wrong stream index");
    Brisko::BundleCore core(bundle);
    MessageReader reader(core, &m_statistics, m_protocolVersion);
    // A bundle may carry several messages. Those before an unknown one have taken effect by the
    // time it throws; the rest of the bundle is not read.
    while (!reader.atEnd()) {
        const MessageType type = reader.readMessageType();
        if (type == MESSAGE_ASSET_DATA_CHUNK) {
            MessageAssetDataChunk chunk;
            chunk.readSharingBundle(reader); // the writer's queue keeps the bundle with the bytes
            processDataChunk(chunk);
        } else if (type == MESSAGE_ASSET_DATA_CHUNK_ERROR) {
            MessageAssetDataChunkError error;
            error.read(reader);
            processDataChunkError(error);
        } else {
            throw std::invalid_argument("AssetSyncHandler::receiveData # Unknown message");
        }
    }
}

void AssetSyncHandler::processDataChunk(const MessageAssetDataChunk& chunk)
{
    try {
        writeChunk(chunk);
    } catch (const AssetStorage::DuplicateWriter& e) {
        // finishWriter has to come before sendError: it erases the entry, so the cancelWriter
        // inside sendError finds nothing and the chunks already queued still get written. In the
        // opposite order they would be dropped.
        finishWriter(chunk.hash);
        sendError(chunk.hash, MessageAssetDataChunkError::DuplicateWriter, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        finishWriter(chunk.hash);
        sendError(chunk.hash, MessageAssetDataChunkError::Failure, QString::fromUtf8(e.what()));
    }
}

void AssetSyncHandler::finishWriter(const QByteArray& publicHash)
{
    // The chunks queued before a refused one fitted: they are written, so a resumed upload need not send them again.
    const auto entry = m_writers.find(publicHash);
    if (entry == m_writers.end())
        return;
    if (const auto writer = entry->second.lock())
        writer->finishQueued();
    m_writers.erase(entry);
}

void AssetSyncHandler::writeChunk(const MessageAssetDataChunk& chunk)
{
    // operator[] adds an empty entry for a new hash, and locking it gives null just like an
    // expired writer. If startWriter throws, finishWriter removes that entry again.
    std::shared_ptr<AssetWriterAsync> writer = m_writers[chunk.hash].lock();
    if (writer) {
        // Chunks must join without a gap or an overlap: with bytes 0 to 999 queued, queuedEnd() is
        // 1000, and a chunk at 900 or 1100 is refused.
        if (writer->queuedEnd() != chunk.offset)
            throw std::invalid_argument("MessageAssetDataChunk: wrong offset");
    } else {
        writer = startWriter(chunk);
    }
    writer->write(chunk.data, chunk.storage);
    // With a bound of 6400 bytes, reading pauses at 1600 queued bytes and the drain mark is 800.
    // The distance between the two keeps the link from switching at each chunk.
    if (writer->queuedBytes() >= writer->maxQueuedBytes() / kPauseFraction)
        holdReadingFor(chunk.hash, writer);
    if (writer->queuedEnd() == writer->item()->size)
        m_writers.erase(chunk.hash); // the writer finishes on its own; its continuation stays attached
}

void AssetSyncHandler::holdReadingFor(const QByteArray& publicHash, const std::shared_ptr<AssetWriterAsync>& writer)
{
    // insert() refuses a hash that is already in the set, so a writer that stays over the mark for
    // several chunks gets one listener.
    if (!m_transport || !m_holdingReading.insert(publicHash).second)
        return;
    if (m_holdingReading.size() == 1)
        m_transport->setReadingPaused(true);
    std::weak_ptr<AssetSyncHandler> weak = weak_from_this();
    Futures::Executor* executor = m_executor;
    // Registered after the hash is in the set, because the listener may fire inside this call when
    // the queue has already drained; the release it posts must find its hash.
    writer->notifyWhenDrained(writer->maxQueuedBytes() / (2 * kPauseFraction), [weak, executor, publicHash] {
        // Called on the writer's pool thread (or where the writer goes): the set belongs to the executor's.
        if (weak.expired())
            return;
        executor->add([weak, publicHash] {
            if (const auto self = weak.lock())
                self->releaseReadingFor(publicHash);
        });
    });
}

void AssetSyncHandler::releaseReadingFor(const QByteArray& publicHash)
{
    // Reading resumes when the last holder lets go: with A and B holding, A's release leaves B in
    // the set and the link stays paused. A release for a hash that is not in the set changes
    // nothing.
    if (m_holdingReading.erase(publicHash) != 0 && m_holdingReading.empty() && m_transport)
        m_transport->setReadingPaused(false);
}

std::shared_ptr<AssetWriterAsync> AssetSyncHandler::startWriter(const MessageAssetDataChunk& chunk)
{
    if (!m_storage)
        throw std::runtime_error("AssetStorage not found");
    // Asked when a writer starts, not for each chunk, and before the store is told to create one.
    // The text of the exception reaches the peer through processDataChunk.
    if (m_uploadCheck && !m_uploadCheck(chunk.hash))
        throw std::runtime_error("Permission denied");
    auto writer = m_storage->createAssetWriterAsync(chunk.hash, chunk.offset, m_connectionId);
    // The map can find the writer but does not prolong its life.
    m_writers[chunk.hash] = writer;
    if (const std::shared_ptr<AssetReader> assets = reader())
        assets->onReceiving.raise(chunk.hash, true);

    std::weak_ptr<AssetSyncHandler> weak = weak_from_this();
    const QByteArray hash = chunk.hash;
    // The continuations run on the executor because sendError changes m_writers. They hold the
    // handler weakly, so an unfinished writer does not keep it alive, and they copy the hash
    // because the chunk may be gone by then.
    writer->finished()
        .getFuture()
        .via(m_executor)
        .thenError([weak, hash](Futures::exception_wrapper error) {
            // A cancelled writer never settles; its promise breaks when it goes, which is no failure to report.
            if (error.is_compatible_with<Futures::BrokenPromise>() || !error.get_exception())
                return;
            if (const auto self = weak.lock())
                self->sendError(hash, MessageAssetDataChunkError::Failure, QString::fromStdString(error.what()));
        })
        .ensure([weak, hash] {
            // ensure runs after success, failure and a broken promise alike, so listeners hear of
            // the end in each case while the handler lives. After a reported failure sendError has
            // already raised false, so they may see it twice.
            const auto self = weak.lock();
            if (const std::shared_ptr<AssetReader> assets = self ? self->reader() : nullptr)
                assets->onReceiving.raise(hash, false);
        });
    return writer;
}

void AssetSyncHandler::cancelWriter(const QByteArray& publicHash)
{
    const auto entry = m_writers.find(publicHash);
    if (entry == m_writers.end())
        return;
    // Unlike finishWriter, this gives up the chunks still queued. The writer's promise stays
    // unsettled and breaks later, which the error handler in startWriter passes over.
    if (const auto writer = entry->second.lock())
        writer->cancel();
    m_writers.erase(entry);
}

void AssetSyncHandler::sendError(const QByteArray& publicHash, uint32_t code, const QString& text)
{
    if (code != MessageAssetDataChunkError::DuplicateWriter)
        Ferrow::Trace::error("Asset error: %s: %s", shortHexHash(publicHash).constData(), text.toUtf8().constData());
    if (const std::shared_ptr<AssetReader> assets = reader())
        assets->onReceiving.raise(publicHash, false);
    // Does nothing when finishWriter has already erased the entry. For a writer that failed in the
    // background it clears the entry, so that the next chunk of the hash starts afresh.
    cancelWriter(publicHash);

    MessageAssetDataChunkError message;
    message.hash = publicHash;
    message.code = code;
    message.text = text;
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, &m_statistics, m_protocolVersion);
    message.write(writer);
    if (m_transport)
        m_transport->send(STREAM_ASSET_DATA, bundle.bytes());
}

void AssetSyncHandler::processDataChunkError(const MessageAssetDataChunkError& error)
{
    // The writer is ended directly rather than through sendError, so an error from the peer is not
    // answered with another error.
    if (error.code != MessageAssetDataChunkError::DuplicateWriter)
        Ferrow::Trace::error("Asset error from the peer: %s: %s", shortHexHash(error.hash).constData(),
                             error.text.toUtf8().constData());
    // The sender ended its transfer (after a lost link, say): the chunks it sent before are written, so that
    // the transfer resumes after them.
    if (error.code == MessageAssetDataChunkError::DuplicateWriter)
        cancelWriter(error.hash);
    else
        finishWriter(error.hash);
    if (const std::shared_ptr<AssetReader> assets = reader()) {
        assets->cancelReadJob(error.hash, error.text);
        assets->onReceiving.raise(error.hash, false);
    }
}

} // namespace Korrin
