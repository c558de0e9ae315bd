#pragma once

#include "ferrow/FlagsT.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Korrin {

class AssetStorage;
class ConnectionManager;
class InProcessServerAssets;

// Keeps the index "assets.db" of the cached assets in an asset store shared with the in-process server
// (assets no stored document of that server references) and deletes those that no open replica has
// used for longer than the retention. Runs start from a single-shot timer after checkCache(); a
// passing condition retries after 2000 ms, a lasting one disables the collection. Made only by
// create(); used on the Qt main thread, the index is written on the background pool.
class ClientAssetCacheManager {
public:
    enum Flag : unsigned {
        IncludeUnverified = 1,       // also judge assets the store has not verified
        SkipDocumentConnections = 2, // no completeness check and no marking of open replicas
    };
    using Flags = Ferrow::FlagsT<Flag>;

    // One open replica as the collection sees it.
    struct Replica {
        bool inProcess = false; // on the in-process connection to the internal server
        int connectionState = 0;
        bool complete = false;
        bool hasAssetContainer = false;
        std::vector<QByteArray> assetHashes; // binary public hashes of its asset nodes
    };
    using ReplicaSource = std::function<std::vector<Replica>()>;

    // Opens or creates the index and loads it; throws std::runtime_error on failure. Starts no run.
    static std::shared_ptr<ClientAssetCacheManager> create(std::shared_ptr<AssetStorage> assetStorage,
                                                           std::shared_ptr<ConnectionManager> connectionManager,
                                                           std::shared_ptr<InProcessServerAssets> server,
                                                           int64_t retentionSeconds);
    // Runs the saves still pending in the calling thread.
    ~ClientAssetCacheManager();
    ClientAssetCacheManager(const ClientAssetCacheManager&) = delete;
    ClientAssetCacheManager& operator=(const ClientAssetCacheManager&) = delete;

    // Asks for a run within about one second.
    void checkCache();
    // Disables the timer's runs, runs a last collection with both flags and waits for it and its save.
    void finish();
    // Where the open replicas come from; by default the document connections of the connection manager's
    // connections (openReplicas). Without a source the timer's runs are refused for good (finish() looks
    // at no replica and still runs).
    void setReplicaSource(ReplicaSource source);

    // The replicas of every document connection of the manager's client connections, in list order, each
    // with the public hashes of the asset nodes in its asset container. Main thread only.
    static std::vector<Replica> openReplicas(const ConnectionManager& connectionManager);

private:
    friend class ClientAssetCacheManagerTest;
    struct D;

    ClientAssetCacheManager(std::shared_ptr<AssetStorage> assetStorage,
                            std::shared_ptr<ConnectionManager> connectionManager, std::shared_ptr<InProcessServerAssets> server,
                            int64_t retentionSeconds);

    std::unique_ptr<D> d;
};

} // namespace Korrin
