#pragma once

#include <QByteArray>

#include <memory>
#include <unordered_set>

namespace Korrin {

class AssetStorage;
class ServerDocumentHost;

// What the PostgreSQL document store needs of the server that holds it. The server implements it;
// the store keeps it weakly. isStarted, assetStorage and deleteMipmaps are called on the store's
// connection thread, documentHost on the connection thread while the stored documents are listed.
class PsqlStoreHost {
public:
    virtual ~PsqlStoreHost() = default;

    // The host that every document the store lists receives.
    virtual std::shared_ptr<ServerDocumentHost> documentHost() = 0;
    // Set once the server's start has finished.
    virtual bool isStarted() const = 0;
    // Null when the server has no asset store.
    virtual std::shared_ptr<AssetStorage> assetStorage() const = 0;
    // Drops the cached mipmaps of assets the garbage collection removed.
    virtual void deleteMipmaps(const std::unordered_set<QByteArray>& publicHashes) = 0;
};

} // namespace Korrin
