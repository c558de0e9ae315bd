#pragma once

#include "documents/ServerDocumentPasswords.h"

#include "core/DocumentStateFwd.h"
#include "ferrow/TimeStamp.h"
#include "protocol/DocumentStateChangeFlags.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Brisko {
class TypeRegistry;
}

namespace Futures {
class Executor;
}

namespace Korrin {

class AssetItem;
class AssetStorage;
class DocumentStorage;
class ServerAttribute;
class ServerAttributeSimple;
class ServerAttributeVectorContainer;
class ServerDocumentHost;
class ServerDocumentNodeTypes;
class ServerDocumentObserver;
class ServerDocumentOperator;
class ServerDocumentSubscriber;
class ServerNode;
class ServerToClientConnection;
struct ChangeOriginator;
struct DocumentJSON;
struct ServerDocumentChange;

// One document as the sync server holds it: metadata, the node tree (a stored root and a transient
// root) while it is loaded, the client links subscribed to it and its operators. Every change of
// the tree passes through the document, which tells the subscribers that may see it, the operators
// and, for its own metadata, the storage. The registry keeps the object for the server's life; the
// node tree is dropped again when no client has used it for a while. Qt main thread only, except
// that the PostgreSQL store sets a listed document's metadata, storage and type on its connection's
// thread before handing it over; it hands every reference back, so the document dies on the main thread.
class ServerDocument : public std::enable_shared_from_this<ServerDocument>
{
public:
    static std::shared_ptr<ServerDocument> create(const Brisko::TypeRegistry& typeRegistry,
                                                  const std::shared_ptr<ServerDocumentHost>& host);
    ServerDocument(const Brisko::TypeRegistry& typeRegistry, const std::shared_ptr<ServerDocumentHost>& host);
    ServerDocument(const ServerDocument&) = delete;
    ServerDocument& operator=(const ServerDocument&) = delete;
    virtual ~ServerDocument();

    static int64_t totalDocumentCount();
    static float unloadFromRAMTimeoutSeconds();
    static void setUnloadFromRAMTimeoutSeconds(float seconds);
    static void setModifiedTimestampResolution(double seconds);

    // Metadata the registry, the stores and the document requests set directly.
    const QByteArray& id() const { return m_id; }
    void setId(const QByteArray& id) { m_id = id; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    int32_t version() const { return m_version; }
    void setVersion(int32_t version) { m_version = version; }
    Ferrow::TimeStamp createdTimestamp() const { return m_created; }
    void setCreatedTimestamp(Ferrow::TimeStamp created) { m_created = created; }
    ServerDocumentPasswords& passwords() { return m_passwords; }
    const ServerDocumentPasswords& passwords() const { return m_passwords; }
    const std::shared_ptr<ServerDocumentNodeTypes>& nodeTypes() const { return m_nodeTypes; }
    void setNodeTypes(const std::shared_ptr<ServerDocumentNodeTypes>& types) { m_nodeTypes = types; }
    // Set once the document has its root and belongs in storage, loaded or not.
    bool isStored() const { return m_stored; }
    void setStored(bool stored) { m_stored = stored; }
    bool keepInMemory() const { return m_keepInMemory; }
    void setKeepInMemory(bool keep) { m_keepInMemory = keep; }

    const QByteArray& documentType() const { return m_type; }
    // The two types whose clients see filtered content, answered without a text comparison: a change reaches
    // every subscriber, and each asks.
    bool isServerIndex() const { return m_isServerIndex; }
    bool isClientState() const { return m_isClientState; }
    // Stores the type and attaches its registered operators, once per type.
    void setDocumentType(const QByteArray& type);
    // Whether clients change documents of this type only in transactions, which the server
    // validates as a whole (the server index, vantor actions and client states).
    bool demandsTransactions() const;
    DocumentState documentState() const { return m_state; }
    // Only assigns the state.
    void setDocumentState(DocumentState state) { m_state = state; }
    // Changes the state, writes it, saves or reloads the content as flags say, and tells every client.
    void changeDocumentState(DocumentState state, DocumentStateChangeFlags flags);
    bool isActive() const;

    const Brisko::TypeRegistry& typeRegistry() const { return m_typeRegistry; }
    std::shared_ptr<ServerDocumentHost> host() const { return m_host.lock(); }

    // Storage link; every operation taking a storage remembers it (weakly).
    void setStorage(const std::shared_ptr<DocumentStorage>& storage);
    std::shared_ptr<DocumentStorage> documentStorage() const { return m_storage.lock(); }
    void addToStorage(const std::shared_ptr<DocumentStorage>& storage);
    void loadFromStorage(const std::shared_ptr<DocumentStorage>& storage);
    void saveToStorage(const std::shared_ptr<DocumentStorage>& storage);
    // Starts a storage load when the tree is neither loaded nor loading.
    void ensureLoading();
    // The loading mark; clearing it sends the loaded document to every subscriber and runs the
    // callables queued meanwhile.
    bool isLoading() const { return m_loading; }
    void setDataBaseLoadingInProgress(bool loading);
    // Runs once the running load ends.
    void runWhenLoaded(std::function<void()> callable);
    // For a tree loaded for readers that do not subscribe: with no subscriber, the unload time-out counts
    // from now, as after the last subscriber left.
    void startUnloadCountdown();

    // The whole document as data (the store's two texts, compressed, and the assets it references),
    // handed to done on the executor. request loads the tree first when needed; deliver snapshots the
    // tree as it is now (an empty snapshot without a root). The tree is read on the calling thread,
    // the texts are compressed on the background pool.
    using JSONCallback = std::function<void(const DocumentJSON&)>;
    void requestDocumentJSON(const std::shared_ptr<Futures::Executor>& executor, JSONCallback done);
    void deliverJSON(const std::shared_ptr<Futures::Executor>& executor, JSONCallback done);

    // Subscribers.
    void addConnection(ServerDocumentSubscriber* connection);
    void removeConnection(ServerDocumentSubscriber* connection);
    ServerDocumentSubscriber* findServerDocumentConnection(const ServerToClientConnection* client) const;
    const std::vector<ServerDocumentSubscriber*>& connections() const { return m_connections; }
    // The link on whose behalf the document is being changed; it does not get its own changes back.
    ServerDocumentSubscriber* actingConnection() const { return m_actingConnection; }
    // Readers told of every change of the tree (ServerDocumentObserver); each is listed once. While one is
    // listed the tree stays loaded, and once the last leaves, the unload time-out counts as after a subscriber.
    void addObserver(ServerDocumentObserver* observer);
    void removeObserver(ServerDocumentObserver* observer);
    size_t observerCount() const { return m_observers.size(); }
    void setActingConnection(ServerDocumentSubscriber* connection) { m_actingConnection = connection; }
    // Runs change with originator as the acting connection and restores the previous one on every
    // way out, for a client's change of several steps.
    void runOnBehalfOf(ServerDocumentSubscriber* originator, const std::function<void()>& change);

    // The one change path of the tree: applies change on behalf of originator, then tells every
    // subscriber that may see it but the originator's, then the store when the node is stored (an
    // erase is stored first, while the element is still there). False when refused: a lock of
    // another client, bytes that do not fit, an index outside the array.
    bool applyChange(const ServerDocumentChange& change, const ChangeOriginator& originator);
    // While muted, the tree changes and nothing hears of it: no subscriber, store, operator, modified stamp or
    // asset sync. A commit is tried this way first, so that one that fails can be taken back unseen.
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }
    // The subscriber of the client that created the document, or null.
    ServerDocumentSubscriber* findCreator() const;
    void sendDocumentToNewSubscriber(ServerDocumentSubscriber* connection);

    // The tree.
    const std::shared_ptr<ServerNode>& rootNode() const { return m_root; }
    // Moves on with every change of the tree (each change notification below, a new or dropped root, the
    // end of a load): a reader may keep what it wrote from the tree while the count stays.
    uint64_t treeChangeCount() const { return m_treeChanges; }
    // Moves on whenever the tree may have gained, lost or renamed a node (not with a value's change, nor
    // with a move within the tree): a reader may keep what it found of the tree's nodes while it stays.
    uint64_t treeShapeChangeCount() const { return m_shapeChanges; }
    const std::shared_ptr<ServerNode>& transientRootNode() const { return m_transientRoot; }
    void setRootNode(const std::shared_ptr<ServerNode>& root);
    void createTransientRoot();
    void addClientTransientNode(const std::shared_ptr<ServerNode>& node);
    void addOperator(const std::shared_ptr<ServerDocumentOperator>& op);
    const std::vector<std::shared_ptr<ServerDocumentOperator>>& operators() const { return m_operators; }
    // Drops the node tree when the document has had no subscriber for the unload time-out.
    void checkForRemovingFromRAM();

    // Change notifications from nodes and attributes.
    void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child);
    void childAttributeAdded(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerAttribute>& attribute);
    void parentChange(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent);
    // The node is under its new parent now: subscribers that could not see it before may see it there.
    void nodeMovedIn(const std::shared_ptr<ServerNode>& node);
    // After every move, attached or not: observers hear of it here.
    void nodeMoved(const ServerNode& node, const ServerNode* oldParent);
    // The node has given up an attribute: observers hear of it.
    void attributeRemoved(const ServerNode& node, const QByteArray& name);
    void nodeDeleted(const std::shared_ptr<ServerNode>& node);
    void nodeGuidRecreated(const std::shared_ptr<ServerNode>& node, const QByteArray& oldGuid);
    void attributeChanged(const std::shared_ptr<ServerAttributeSimple>& attribute);
    void attributeDeleted(ServerAttributeSimple* attribute);
    void attributeVectorChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute);
    void attributeVectorElementInserted(const std::shared_ptr<ServerAttributeVectorContainer>& attribute, uint32_t index);
    void attributeVectorElementChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute, uint32_t index);
    void attributeVectorElementErased(const std::shared_ptr<ServerAttributeVectorContainer>& attribute, uint32_t index);
    void attributeLocked(const std::shared_ptr<ServerAttribute>& attribute);
    void attributeUnLocked(const std::shared_ptr<ServerAttribute>& attribute);
    // Target 0: every subscriber but the acting one; otherwise only the one with that connection id.
    void deliverEventToNode(const std::shared_ptr<ServerNode>& node, const QByteArray& eventName,
                            const QByteArray& payload, uint32_t targetConnectionId);

    // Transaction frames: to every subscriber but the acting one, or, for a transaction forwarded to
    // the document's creator, to the creator only (std::logic_error when the creator is unknown).
    void transactionBegin(uint64_t transactionId);
    void transactionEnd(uint64_t transactionId);
    void transactionBegin(uint64_t transactionId, bool forwardedToCreator);
    void transactionEnd(uint64_t transactionId, bool forwardedToCreator);

    bool hasNodeBeenDeleted(const QByteArray& guid) const { return m_deletedNodeGuids.contains(guid); }

    Ferrow::TimeStamp modifiedTimestamp() const { return m_modified; }
    void modified();
    void setModifiedTimestamp(Ferrow::TimeStamp modified);
    uint64_t size() const { return m_size; }
    void setSize(uint64_t size);
    // The bytes received for the assets the document references.
    void recalcSize();

    // Asset references: while the tree is loaded, every asset its asset attributes name is mirrored
    // as a transient node below the transient root's "assets" container, kept in step with the asset
    // store, so that every client sees sizes and upload states.
    struct AssetNodeItem
    {
        std::shared_ptr<ServerNode> node;
        std::vector<ServerAttributeSimple*> attributes; // the attributes naming the asset, each once
        std::shared_ptr<AssetItem> item;
    };
    void syncAssets();
    void unsyncAssets();
    void buildAssetList(const std::shared_ptr<AssetStorage>& store, const std::shared_ptr<ServerNode>& node);
    // Points the attribute at the asset of publicHash (none when empty).
    void syncAssetNode(const std::shared_ptr<AssetStorage>& store, const QByteArray& publicHash,
                       ServerAttributeSimple* attribute);
    // Refreshes the asset node's attributes from the store's item.
    void syncAssetNode(AssetNodeItem& item, const std::shared_ptr<AssetItem>& storeItem);
    const AssetNodeItem* assetNodeItem(const QByteArray& publicHash) const;
    const std::shared_ptr<ServerNode>& assetContainer() const { return m_assetContainer; }
    // The referenced assets' public hashes in lower-case hexadecimal, for storage at unload.
    QList<QByteArray> referencedAssets() const;

    int64_t nodeCount() const;
    int64_t attributeCount() const;
    void debugDump() const;

private:
    void init();
    // Modified stamp for a change of node, when its changes are recorded.
    void modifiedFor(const ServerNode* node);
    // The storage write and the document-list update after the metadata changed.
    void metadataChanged();
    void startUnloadTimer();
    bool skipWhileLoading() const { return m_loading || m_muted; }
    // The subscribers' and the store's step of applyChange.
    void tellSubscribers(const ServerDocumentChange& change);
    static void tellStore(DocumentStorage& storage, const ServerDocumentChange& change);
    template <typename F>
    void forEachButActing(F&& f);
    template <typename F>
    void forEachConnection(F&& f);
    // Tells every observer still listed, when the change is heard at all (not while loading or muted).
    template <typename F>
    void tellObservers(F&& f);

    // Sends the tree to a subscriber now or, once this pass of the event loop has had its share of work, in
    // a later pass, after those queued before it: a storm of joins never holds the thread for long.
    void sendOrQueueDocument(ServerDocumentSubscriber* connection);
    void sendNextQueuedDocument();

    std::vector<std::function<void()>> m_pendingUntilLoaded;
    std::vector<ServerDocumentSubscriber*> m_connections;
    std::vector<ServerDocumentObserver*> m_observers;
    // Counts removals from m_observers, as m_connectionRemovals does for subscribers.
    uint64_t m_observerRemovals = 0;
    // The subscribers by slot (setSubscriberSlot); null where a slot is free.
    std::vector<ServerDocumentSubscriber*> m_subscriberSlots;
    // Subscribers waiting for the tree, in the order they came; each is also in m_connections.
    std::deque<ServerDocumentSubscriber*> m_queuedSends;
    // Counts removals from m_connections, so that a fan-out only searches the list when one left meanwhile.
    uint64_t m_connectionRemovals = 0;
    ServerDocumentSubscriber* m_actingConnection = nullptr;
    bool m_stored = false;
    std::shared_ptr<ServerNode> m_root;
    std::shared_ptr<ServerNode> m_transientRoot;
    QByteArray m_type;
    bool m_isServerIndex = false;
    bool m_isClientState = false;
    QString m_name;
    int32_t m_version = 0;
    QByteArray m_id;
    ServerDocumentPasswords m_passwords;
    std::vector<std::shared_ptr<ServerDocumentOperator>> m_operators;
    QSet<QByteArray> m_operatorTypesApplied;
    DocumentState m_state{}; // ActiveAutosave
    bool m_loading = false;
    bool m_muted = false;
    uint64_t m_treeChanges = 0;
    uint64_t m_shapeChanges = 0;
    std::shared_ptr<ServerDocumentNodeTypes> m_nodeTypes;
    const Brisko::TypeRegistry& m_typeRegistry;
    std::weak_ptr<DocumentStorage> m_storage;
    std::weak_ptr<ServerDocumentHost> m_host;
    Ferrow::TimeStamp m_lastConnectionRemoved;
    Ferrow::TimeStamp m_modified;
    Ferrow::TimeStamp m_created;
    uint64_t m_size = 0;
    bool m_keepInMemory = false;
    bool m_buildingAssetList = false;
    QSet<QByteArray> m_deletedNodeGuids;
    std::shared_ptr<ServerNode> m_assetContainer;
    std::map<QByteArray, AssetNodeItem> m_assetItems;
    std::unordered_map<const ServerAttributeSimple*, QByteArray> m_attributeHashes;
};

template <typename F>
void ServerDocument::tellObservers(F&& f)
{
    if (m_observers.empty())
        return;
    // An observer may leave, or another join, while one is told.
    const std::vector<ServerDocumentObserver*> snapshot = m_observers;
    const uint64_t removals = m_observerRemovals;
    for (ServerDocumentObserver* observer : snapshot) {
        if (removals == m_observerRemovals ||
            std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            f(*observer);
    }
}

} // namespace Korrin
