/*
 * Turns set requests into store imports and server updates, and follows the attribute's value to
 * its asset node and its local file. Each setter wraps its import in a closure for queueItem,
 * which runs it at once or holds it until initialize has a store and a live connection; the
 * private setAsset then finishes on the executor. Value changes take a second path, through
 * updateListeners, which rebuilds the store listeners behind localPath. A third path binds the
 * asset node, passes on its state and searches again when the node is deleted. The state is
 * unlocked and relies on all of this running on the main thread.
 */
#include "quillon/elements/AssetFile.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "core/MainThreadExecutor.h"

#include "brisko/TypeRegistry.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/ExceptionWrapper.h"
#include "futures/Try.h"

#include <stdexcept>
#include <utility>

namespace Quillon {

namespace {

// Leaves a missing or already settled promise alone, because a promise takes one result and the
// connection shares the set promise and may have settled it first.
void failIfPending(Futures::Promise<Futures::Unit>* promise, const Futures::exception_wrapper& error)
{
    if (promise && !promise->isFulfilled())
        promise->setException(error);
}

} // namespace

AssetFile::AssetFile(Ostrel::Node* host, QByteArray name) : Ostrel::AttributeAsset(host, std::move(name))
{
    addListener([this](Ostrel::Attribute*, int) { valueChanged(); }, ROLE_CHANGE);
}

AssetFile::AssetFile(QByteArray name) : AssetFile(nullptr, std::move(name)) {}

AssetFile::~AssetFile()
{
    // The node may outlive this attribute, and its deletion listener captures this.
    if (m_assetNode && m_nodeDeletionListenerId != -1)
        m_assetNode->removeListener(m_nodeDeletionListenerId);
    // A waiting request is dropped unrun: its promises break.
    m_queuedRequest = nullptr;
    m_queuedItemPromise.reset();
    m_setPromise.reset();
}

void AssetFile::valueChanged()
{
    // Until a node lookup has started, a change goes through the whole of initialize, which
    // reaches updateListeners by way of followStore; hence the early return.
    if (!m_nodeLookupStarted) {
        if (const std::shared_ptr<Korrin::DocumentConnection> connection = liveConnection()) {
            initialize(*connection);
            return;
        }
    }
    updateListeners();
}

std::shared_ptr<Korrin::DocumentConnection> AssetFile::liveConnection() const
{
    return m_connection.lock();
}

void AssetFile::initialize(Korrin::DocumentConnection& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Empty when no shared_ptr owns the connection; liveConnection then returns null, while the
    // reference still serves the rest of this call.
    m_connection = connection.weak_from_this();
    std::shared_ptr<Korrin::AssetStorage> store;
    try {
        if (const std::shared_ptr<Korrin::ClientToServerConnection> client = connection.connection()) {
            if (const std::shared_ptr<Korrin::ConnectionManager> manager = client->connectionManager())
                store = manager->assetStorage();
        }
    } catch (const std::bad_weak_ptr&) {
        // The client connection is being destroyed: no store to import into.
    }
    // Has to precede the waiting request, whose continuation is scheduled on the m_executor set
    // here.
    followStore(store, connection.mainThreadExecutor());

    if (m_queuedRequest && store) {
        // A document connection that is no longer owned is gone: the request keeps waiting.
        if (const std::shared_ptr<Korrin::DocumentConnection> self = liveConnection()) {
            // Taken out of the members before it runs, so a set made from now on does not count as
            // interrupting it. The closure holds its own references to both promises.
            Request request = std::exchange(m_queuedRequest, nullptr);
            m_queuedItemPromise.reset();
            request(store, self);
        }
    }
    // Without a hash there is nothing to look up; the flag stays false, so the next value change
    // comes back here through valueChanged.
    if (!publicHashBin().isEmpty()) {
        findAssetNode(connection);
        m_nodeLookupStarted = true;
    }
}

void AssetFile::followStore(std::shared_ptr<Korrin::AssetStorage> store, std::shared_ptr<Futures::Executor> executor)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_store = store;
    m_executor = std::move(executor);
    updateListeners();
}

Korrin::AssetNode::ClientState AssetFile::state() const
{
    return m_assetNode ? m_assetNode->clientState() : Korrin::AssetNode::NotInitialized;
}

QByteArray AssetFile::publicHashBin() const
{
    // Two characters make one byte, so "0aff" gives the bytes 0x0A and 0xFF; an empty value gives
    // an empty hash, which callers test for.
    return QByteArray::fromHex(value().toUtf8());
}

QString AssetFile::publicHashHex() const
{
    return value();
}

QString AssetFile::publicHashHexShort() const
{
    return QString::fromLatin1(Korrin::shortHexHash(publicHashBin()));
}

AssetFile::SetAssetFuture AssetFile::setAssetFromBuffer(const QByteArray& data, const QString& fileName)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Captures copies, since the closure may run long after the caller's arguments are gone.
    return queueItem([data, fileName](const std::shared_ptr<Korrin::AssetStorage>& store) {
        return store->importData(data, fileName);
    });
}

AssetFile::SetAssetFuture AssetFile::setAssetFromFile(const QString& path, const QString& fileName)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A waiting request hands over the path only when it runs, so the file has to stay in place
    // until then.
    return queueItem([path, fileName](const std::shared_ptr<Korrin::AssetStorage>& store) {
        return store->importFile(path, fileName, 0);
    });
}

AssetFile::SetAssetFuture AssetFile::setAssetFromTemporaryFile(const QString& path, const QString& fileName)
{
    FERROW_ASSERT_MAIN_THREAD();
    return queueItem([path, fileName](const std::shared_ptr<Korrin::AssetStorage>& store) {
        return store->importFile(path, fileName, Korrin::AssetStorage::Move);
    });
}

AssetFile::SetAssetFuture AssetFile::setAsset(ItemPtr item)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The item needs no import, so a ready future stands in for one and the request keeps the same
    // queueing and interruption rules as the others.
    return queueItem([item](const std::shared_ptr<Korrin::AssetStorage>&) { return Futures::makeFuture<ItemPtr>(item); });
}

void AssetFile::reset()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The null item queues like any other: it displaces a waiting request and itself waits while
    // there is no connection.
    setAsset(nullptr);
}

void AssetFile::registerType(Brisko::TypeRegistry& registry)
{
    registry.copySerializer<Ostrel::AttributeAsset, AssetFile>();
}

// Starts the import when store, connection and executor are all present, else keeps it as the
// single waiting request. Two calls before attachment, for example, fail both futures of the first
// with "Operation interrupted" and leave the second waiting.
AssetFile::SetAssetFuture AssetFile::queueItem(Import import)
{
    // Set only while a request waits, so an import already under way is not interrupted here.
    if (m_queuedItemPromise) {
        const Futures::exception_wrapper interrupted(std::runtime_error("Operation interrupted"));
        if (!m_queuedItemPromise->isFulfilled())
            m_queuedItemPromise->setException(interrupted);
        failIfPending(m_setPromise.get(), interrupted);
        m_queuedItemPromise.reset();
        m_setPromise.reset();
        m_queuedRequest = nullptr;
    }
    auto setPromise = std::make_shared<Futures::Promise<Futures::Unit>>();
    m_setPromise = setPromise;
    SetAssetFuture result;
    result.setFuture = setPromise->getFuture();

    const std::shared_ptr<Korrin::AssetStorage> store = m_store.lock();
    const std::shared_ptr<Korrin::DocumentConnection> connection = liveConnection();
    if (store && connection && m_executor) {
        result.itemFuture = setAsset(connection, import(store));
        return result;
    }

    auto itemPromise = std::make_shared<Futures::Promise<ItemPtr>>();
    m_queuedItemPromise = itemPromise;
    result.itemFuture = itemPromise->getFuture();
    // Shares both promises with the members, so the futures already returned to the caller are the
    // ones settled when the request finally runs.
    m_queuedRequest = [this, itemPromise, setPromise, import = std::move(import)](
                          const std::shared_ptr<Korrin::AssetStorage>& queuedStore,
                          const std::shared_ptr<Korrin::DocumentConnection>& queuedConnection) {
        m_setPromise = setPromise;
        // thenTry passes a value and an exception on alike, so a failed import also reaches the
        // waiting caller.
        setAsset(queuedConnection, import(queuedStore))
            .thenTry([itemPromise](Futures::Try<ItemPtr>&& outcome) { itemPromise->setTry(std::move(outcome)); });
    };
    return result;
}

Futures::Future<AssetFile::ItemPtr> AssetFile::setAsset(const std::shared_ptr<Korrin::DocumentConnection>& connection,
                                                        Futures::Future<ItemPtr> item)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Moves the promise out of the member, so that a later set cannot fail or replace the one
    // belonging to this import.
    std::shared_ptr<Futures::Promise<Futures::Unit>> promise = std::exchange(m_setPromise, nullptr);
    const std::weak_ptr<int> alive = m_lifetime;
    // The continuation runs on the executor wherever the import completes. That puts it on the
    // same thread as the destructor, so the attribute cannot vanish between the expiry check and
    // the use of this.
    return std::move(item)
        .via(m_executor.get())
        .thenTry([this, alive, connection, promise](Futures::Try<ItemPtr>&& imported) -> Futures::Future<ItemPtr> {
            try {
                // Rethrows a failed import, so that it shares the catch block with a deleted
                // attribute and a throwing connection.
                ItemPtr stored = std::move(imported).value();
                if (alive.expired())
                    throw std::runtime_error("Asset was deleted");
                // The item future completes right after this call, without waiting for the set
                // promise that the connection receives.
                connection->setAsset(*this, stored, promise);
                return Futures::makeFuture<ItemPtr>(std::move(stored));
            } catch (...) {
                const Futures::exception_wrapper error = Futures::exception_wrapper::fromCurrentException();
                failIfPending(promise.get(), error);
                return Futures::makeFuture<ItemPtr>(error);
            }
        });
}

void AssetFile::findAssetNode(Korrin::DocumentConnection& connection, const Korrin::AssetNode* dying)
{
    const QByteArray hash = publicHashBin();
    // One search at a time: a second initialisation must not add a second listener.
    connection.assetNodeAdded.removeListeners(m_nodeListenerOwner.weak());
    Korrin::AssetNode* node = connection.assetNode(hash);
    // The connection may still list a node that is being destroyed.
    if (node && node != dying)
        initAssetNode(node);
    if (m_assetNode)
        return;
    // With no node bound yet, additions are compared until one matches. The m_assetNode test keeps
    // a further match from binding a second node.
    connection.assetNodeAdded.addListener(m_nodeListenerOwner.weak(), [this, hash](Korrin::AssetNode* added) {
        if (!m_assetNode && added && added->publicHashBin() == hash)
            initAssetNode(added);
    });
}

void AssetFile::initAssetNode(Korrin::AssetNode* node)
{
    m_assetNode = node;
    // The id is kept for the destructor; the listener clears the raw pointer before it can dangle.
    m_nodeDeletionListenerId =
        node->addListener([this, node](Ostrel::Attribute*, int) { assetNodeDeleted(node); }, ROLE_DELETE);
    if (const std::shared_ptr<Korrin::DocumentConnection> connection = liveConnection())
        connection->assetNodeAdded.removeListeners(m_nodeListenerOwner.weak());
    node->onStateChanged.addListener(
        m_nodeListenerOwner.weak(),
        [this](Korrin::AssetNode::ClientState state, Korrin::AssetNode::Progress progress, QString message) {
            onStateChanged.raise(state, progress, std::move(message));
        });
    // A node found late may have changed state before the listener was added, so its present state
    // is raised once here.
    if (node->clientState() != Korrin::AssetNode::NotInitialized)
        onStateChanged.raise(node->clientState(), node->progress(), node->errorText());
}

void AssetFile::assetNodeDeleted(Korrin::AssetNode* node)
{
    // Cleared before the search, because findAssetNode stops as soon as it sees a bound node.
    m_assetNode = nullptr;
    m_nodeDeletionListenerId = -1;
    if (const std::shared_ptr<Korrin::DocumentConnection> connection = liveConnection())
        findAssetNode(*connection, node);
    // Raised only when no other node took over; with a replacement, reporting is left to
    // initAssetNode.
    if (!m_assetNode)
        onStateChanged.raise(Korrin::AssetNode::NotInitialized, Korrin::AssetNode::Progress(0, 0), QString());
}

// Starts afresh on each call and ends in one of three ways: nothing to follow, following the store
// item of the hash, or watching the store until such an item appears.
void AssetFile::updateListeners()
{
    m_item.reset();
    // The listeners below are tied to this owner; renewing it first keeps repeated calls from
    // stacking them.
    m_storeListenerOwner.renew();
    const std::shared_ptr<Korrin::AssetStorage> store = m_store.lock();
    const QByteArray hash = publicHashBin();
    if (!store || !m_executor || hash.isEmpty()) {
        localPath.clearValue(EXPLICIT);
        return;
    }
    if (const ItemPtr item = store->item(hash)) {
        m_item = item;
        // m_item is weak, so following an item does not keep it alive; if it is gone when the
        // event arrives, the search starts over.
        item->onChanged.addListener(m_storeListenerOwner.weak(), m_executor.get(), [this] {
            if (const ItemPtr current = m_item.lock())
                updateItem(current);
            else
                updateListeners();
        });
        // The listener hears later changes only, so the present state is applied directly.
        updateItem(item);
        return;
    }
    localPath.clearValue(EXPLICIT);
    // The event covers every item of the store, hence the hash test; a match reruns the method,
    // which then finds the item.
    store->onItemChanged.addListener(m_storeListenerOwner.weak(), m_executor.get(), [this, hash](const ItemPtr& item) {
        if (item && item->publicHash == hash)
            updateListeners();
    });
}

void AssetFile::updateItem(const ItemPtr& item)
{
    // An item that is no longer verified also withdraws a path published earlier.
    if (item->verified.load())
        localPath.setValue(item->filePath, EXPLICIT);
    else
        localPath.clearValue(EXPLICIT);
}

} // namespace Quillon
