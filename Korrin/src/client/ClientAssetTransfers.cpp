#include "client/ClientAssetTransfers.h"

#include "assets/AssetReader.h"
#include "assets/AssetStorage.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManagerInternal.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "protocol/MessageAssetDownload.h"

#include "ferrow/Trace.h"
#include "futures/Promise.h"

#include <QThread>

#include <stdexcept>

namespace Korrin {

namespace {

// Inserts or removes the hash; true when the set changed.
bool change(QSet<QByteArray>& set, const QByteArray& hash, bool started)
{
    if (started) {
        if (set.contains(hash))
            return false;
        set.insert(hash);
        return true;
    }
    return set.remove(hash);
}

} // namespace

ClientAssetTransfers::ClientAssetTransfers(ClientToServerConnectionInternal& connection)
    : m_connection(connection)
{
}

ClientAssetTransfers::~ClientAssetTransfers()
{
    // Pending callbacks go without being called: their futures see a broken promise.
    m_pending.clear();
    QSet<QByteArray> left;
    {
        Locking::ScopedLock lock(m_downloadsMutex);
        left.swap(m_downloads);
    }
    if (const std::shared_ptr<ConnectionManagerInternal> manager = m_connection.manager().lock())
        for (const QByteArray& hash : left)
            manager->syncDownload(hash, false);
    if (m_reader)
        m_reader->stop();
    // A reader event running on the worker finishes before the sets go.
    const std::weak_ptr<void> alive = m_alive;
    m_alive.reset();
    Ostrel::EventDetail::InPlaceCall::waitForRelease(alive);
}

void ClientAssetTransfers::changeDownloads(const QByteArray& hash, bool started)
{
    const auto changed = [&] {
        Locking::ScopedLock lock(m_downloadsMutex);
        return change(m_downloads, hash, started);
    };
    if (m_connection.host() && changed())
        raiseOnMainThread(&ClientToServerConnection::downloadStateChanged, hash, started);
}

void ClientAssetTransfers::changeUploads(const QByteArray& hash, bool started)
{
    const auto changed = [&] {
        Locking::ScopedLock lock(m_uploadsMutex);
        return change(m_uploads, hash, started);
    };
    if (m_connection.host() && changed())
        raiseOnMainThread(&ClientToServerConnection::uploadStateChanged, hash, started);
}

void ClientAssetTransfers::raiseOnMainThread(HostEvent event, const QByteArray& hash, bool started)
{
    // The host's listeners run on the main thread; the asset reader reports from its worker.
    if (QThread::currentThread() == m_connection.thread()) {
        if (ClientToServerConnection* host = m_connection.host())
            (host->*event).raise(hash, started);
        return;
    }
    std::weak_ptr<ClientToServerConnectionInternal> weak = m_connection.weak_from_this();
    QMetaObject::invokeMethod(
        &m_connection,
        [weak, event, hash, started] {
            if (const auto connection = weak.lock())
                if (ClientToServerConnection* host = connection->host())
                    (host->*event).raise(hash, started);
        },
        Qt::QueuedConnection);
}

Futures::Future<Futures::Unit> ClientAssetTransfers::downloadAsset(const QByteArray& hash, uint64_t offset, float priority)
{
    auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    Futures::Future<Futures::Unit> future = promise->getFuture();
    auto message = std::make_shared<MessageAssetDownload>();
    const uint32_t sequence = m_nextSequence++;
    message->requestId = sequence;
    message->hash = hash;
    message->startOffset = offset;
    message->priority = priority;
    changeDownloads(hash, true);
    m_pending.insert(sequence, [this, promise, hash](const MessageAssetDownloadResponse& response) {
        if (response.errorCode == MessageAssetDownloadResponse::Refused) {
            changeDownloads(hash, false);
            promise->setException(std::runtime_error(response.errorText.toStdString()));
            return;
        }
        // The hash stays in the set until the reader reports the end of the transfer.
        promise->setValue(Futures::Unit());
    });
    m_connection.addMessageToOutgoingQueue(STREAM_NODE_SYNC, std::move(message));
    return future;
}

void ClientAssetTransfers::processAssetDownloadResponse(const MessageAssetDownloadResponse& response)
{
    const auto it = m_pending.find(response.requestId);
    if (it == m_pending.end()) {
        Ferrow::Trace::error("Unexpected MessageAssetDownloadResponse with seq #%u (next: #%u)", response.requestId,
                             m_nextSequence);
        return;
    }
    const auto callback = std::move(it.value());
    m_pending.erase(it);
    callback(response);
}

void ClientAssetTransfers::failPendingDownloads()
{
    MessageAssetDownloadResponse disconnected;
    disconnected.errorCode = MessageAssetDownloadResponse::Refused;
    disconnected.errorText = QStringLiteral("Disconnected");
    const auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& callback : pending)
        callback(disconnected);
}

std::shared_ptr<AssetReader> ClientAssetTransfers::assetReader()
{
    if (m_reader || !m_connection.transport())
        return m_reader;
    m_reader = AssetReader::create(m_connection.transport());
    m_reader->onSending.addListener(m_alive, [this](const QByteArray& hash, bool started) {
        changeUploads(hash, started);
    });
    m_reader->onReceiving.addListener(m_alive, [this](const QByteArray& hash, bool started) {
        changeDownloads(hash, started);
    });
    return m_reader;
}

void ClientAssetTransfers::dropAssetReader()
{
    if (m_reader)
        m_reader->stop();
    m_reader.reset();
}

void ClientAssetTransfers::linkResumed()
{
    if (m_reader)
        m_reader->linkResumed();
}

bool ClientAssetTransfers::isDownloading(const QByteArray& hash) const
{
    Locking::ScopedLock lock(m_downloadsMutex);
    return m_downloads.contains(hash);
}

QSet<QByteArray> ClientAssetTransfers::downloads() const
{
    Locking::ScopedLock lock(m_downloadsMutex);
    return m_downloads;
}

bool ClientAssetTransfers::isUploading() const
{
    Locking::ScopedLock lock(m_uploadsMutex);
    return !m_uploads.isEmpty();
}

bool ClientAssetTransfers::isUploading(const QByteArray& hash) const
{
    Locking::ScopedLock lock(m_uploadsMutex);
    return m_uploads.contains(hash);
}

} // namespace Korrin
