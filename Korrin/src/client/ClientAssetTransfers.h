#pragma once

#include "locking/Mutex.h"
#include "protocol/MessageAssetDownloadResponse.h"

#include "futures/Future.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <functional>
#include <memory>

namespace Korrin {

class AssetReader;
class ClientToServerConnection;
class ClientToServerConnectionInternal;

// The asset transfers of one client connection: download requests with their sequence numbers and
// futures, and the sets of hashes being downloaded and uploaded (each under its own mutex), which feed the
// connection manager's count of connections downloading each hash. Requests and answers run on the main
// thread; the sets may change from the asset reader's worker.
class ClientAssetTransfers
{
public:
    explicit ClientAssetTransfers(ClientToServerConnectionInternal& connection);
    ~ClientAssetTransfers();

    Futures::Future<Futures::Unit> downloadAsset(const QByteArray& hash, uint64_t offset, float priority);
    void processAssetDownloadResponse(const MessageAssetDownloadResponse& response);
    // Fails every request still waiting with "Disconnected"; the connection calls it when it fails for good.
    void failPendingDownloads();

    std::shared_ptr<AssetReader> assetReader();
    void dropAssetReader();
    // Ends the reader's transfers cut by the lost link and wakes it, as the connection's transport is about to
    // take over a new link.
    void linkResumed();

    bool isDownloading(const QByteArray& hash) const;
    QSet<QByteArray> downloads() const;
    bool isUploading() const;
    bool isUploading(const QByteArray& hash) const;
    uint32_t nextDownloadSequence() const { return m_nextSequence; }

private:
    // Changes one set under its mutex; raises the host's event afterwards when the set changed.
    void changeDownloads(const QByteArray& hash, bool started);
    void changeUploads(const QByteArray& hash, bool started);
    using HostEvent = Ostrel::Event<QByteArray, bool> ClientToServerConnection::*;
    void raiseOnMainThread(HostEvent event, const QByteArray& hash, bool started);

    ClientToServerConnectionInternal& m_connection;
    std::shared_ptr<AssetReader> m_reader;
    uint32_t m_nextSequence = 1;
    QHash<uint32_t, std::function<void(const MessageAssetDownloadResponse&)>> m_pending;
    mutable Locking::Mutex m_downloadsMutex;
    QSet<QByteArray> m_downloads LOCKING_GUARDED_BY(m_downloadsMutex);
    mutable Locking::Mutex m_uploadsMutex;
    QSet<QByteArray> m_uploads LOCKING_GUARDED_BY(m_uploadsMutex);
    // Weak owner of the reader's listeners.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace Korrin
