#pragma once

#include "quillon/events/AssetFileEvents.h"

#include "assets/AssetStorage.h"
#include "client/AssetNode.h"

#include "futures/Future.h"
#include "futures/Promise.h"
#include "futures/Unit.h"
#include "ostrel/AttributeAsset.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace Brisko {
class TypeRegistry;
}

namespace Futures {
class Executor;
}

namespace Korrin {
class DocumentConnection;
}

namespace Quillon {

// The attribute that binds an element to a file of the asset store: its value is the asset's public hash
// in hexadecimal. It imports buffers and files into the local store and asks the document connection to
// set the asset on the server (a request made before the element is attached waits, the newest one wins),
// keeps localPath on the verified local file, and raises the transfer state of the document's asset node
// again. Main thread only; store events reach it through the connection's main-thread executor.
class AssetFile : public Ostrel::AttributeAsset, public AssetFileEvents
{
public:
    using ItemPtr = std::shared_ptr<Korrin::AssetStorage::Item>;

    // The outcome of a set operation: the store item the attribute was set to (null for reset), and the
    // server's acceptance of the asset for this attribute.
    struct SetAssetFuture
    {
        Futures::Future<ItemPtr> itemFuture;
        Futures::Future<Futures::Unit> setFuture;
    };

    AssetFile(Ostrel::Node* host, QByteArray name);
    explicit AssetFile(QByteArray name);
    ~AssetFile() override;
    AssetFile(const AssetFile&) = delete;
    AssetFile& operator=(const AssetFile&) = delete;

    // Binds to the document connection of the owning element; runs a waiting request.
    void initialize(Korrin::DocumentConnection& connection);
    // Keeps localPath on store's verified file of the value, as a bound attribute keeps it, hearing of the
    // store through executor: an element kept outside any copy of the document holds the path a copy holds.
    void followStore(std::shared_ptr<Korrin::AssetStorage> store, std::shared_ptr<Futures::Executor> executor);

    // The bound asset node's client state; NotInitialized without a node.
    Korrin::AssetNode::ClientState state() const;
    QByteArray publicHashBin() const;
    QString publicHashHex() const;
    // The first 12 hexadecimal characters of the hash (empty without a value).
    QString publicHashHexShort() const;

    SetAssetFuture setAssetFromBuffer(const QByteArray& data, const QString& fileName);
    // The store copies the file.
    SetAssetFuture setAssetFromFile(const QString& path, const QString& fileName);
    // The store moves the file in, or removes it when the content is stored already.
    SetAssetFuture setAssetFromTemporaryFile(const QString& path, const QString& fileName);
    SetAssetFuture setAsset(ItemPtr item);
    // Asks the server to clear the asset.
    void reset();

    // The document's asset node for the value, or null.
    Korrin::AssetNode* assetNode() const { return m_assetNode; }
    // The local store item of the value while one exists.
    ItemPtr storeItem() const { return m_item.lock(); }

    // Gives this class the synchronisation form of the platform's asset attribute.
    static void registerType(Brisko::TypeRegistry& registry);

    // Absolute path of the verified local copy; never synchronised.
    Ostrel::AttributeT<QString> localPath;

private:
    using Import = std::function<Futures::Future<ItemPtr>(const std::shared_ptr<Korrin::AssetStorage>&)>;
    using Request = std::function<void(const std::shared_ptr<Korrin::AssetStorage>&,
                                       const std::shared_ptr<Korrin::DocumentConnection>&)>;

    void valueChanged();
    SetAssetFuture queueItem(Import import);
    // Continues the import on the main thread and asks the connection to set the item; takes the set promise.
    Futures::Future<ItemPtr> setAsset(const std::shared_ptr<Korrin::DocumentConnection>& connection,
                                      Futures::Future<ItemPtr> item);
    // A node being destroyed is passed as dying, so that the search does not bind it again.
    void findAssetNode(Korrin::DocumentConnection& connection, const Korrin::AssetNode* dying = nullptr);
    void initAssetNode(Korrin::AssetNode* node);
    void assetNodeDeleted(Korrin::AssetNode* node);
    void updateListeners();
    void updateItem(const ItemPtr& item);
    // The connection while it and its public owner live (a connection being destroyed counts as gone).
    std::shared_ptr<Korrin::DocumentConnection> liveConnection() const;

    std::weak_ptr<Korrin::DocumentConnection> m_connection;
    std::weak_ptr<Korrin::AssetStorage> m_store;
    std::shared_ptr<Futures::Executor> m_executor;
    Ostrel::Reference m_storeListenerOwner;
    std::weak_ptr<Korrin::AssetStorage::Item> m_item;
    Korrin::AssetNode* m_assetNode = nullptr;
    Ostrel::Reference m_nodeListenerOwner;
    int64_t m_nodeDeletionListenerId = -1;
    std::shared_ptr<Futures::Promise<ItemPtr>> m_queuedItemPromise;
    std::shared_ptr<Futures::Promise<Futures::Unit>> m_setPromise;
    Request m_queuedRequest;
    bool m_nodeLookupStarted = false;
    // Expires with the attribute: continuations on the main thread check it before touching this object.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace Quillon
