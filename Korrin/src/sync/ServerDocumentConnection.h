#pragma once

#include "assets/AssetStorage.h"
#include "core/MemTracker.h"
#include "documents/ServerDocumentSubscriber.h"
#include "protocol/MessageType.h"
#include "sync/ServerAttributeIdMap.h"
#include "sync/ServerNodeIdMap.h"
#include "sync/ServerItemMapTraits.h"
#include "sync/ServerNodeSyncHandler.h"

#include "futures/Future.h"

#include <QByteArray>
#include <QMap>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Korrin {

class DocumentStorage;
class MessageAssetDuplicate;
class MessageAssetSet;
class MessageObject;
class PermissionManager;
class PlannedPermissionTree;
class ServerAttribute;
class ServerDocumentConnectionVideoStreams;
class ServerNodeSyncAction;
class ServerNodeSyncHandler;
class ServerTransaction;
class ServerTransactionState;
struct ServerNodeTypeDefinition;

// The link of one client connection to one open document, under the document's wire id on the
// client's node-sync channel: takes the client's actions for the document (at once, into the open
// transaction, or not at all), introduces nodes and attributes under per-connection write ids, sends
// the client every later change it may see and represent, carries transaction frames both ways and
// handles asset set and duplicate requests. Always held by shared pointer; Qt main thread only.
class ServerDocumentConnection : public ServerDocumentSubscriber,
                                 public std::enable_shared_from_this<ServerDocumentConnection>
{
public:
    enum IntroduceFlag : uint32_t { IntroduceFull = 0, IntroduceOnlyId = 1 };
    enum IntroduceResult : uint32_t { AlreadyIntroduced = 0, Introduced = 1, NotIntroduced = 2 };

    // A transaction this connection's client must validate for another client (the caller).
    struct ForwardedTransactionInfo {
        uint64_t transactionId = 0;
        std::weak_ptr<ServerDocumentConnection> caller;
        std::shared_ptr<ServerTransactionState> state;
    };

    // The asset item a set or duplicate request names (empty: the attribute is cleared), or the error
    // that refuses the request; the two requests differ only in how they find it.
    using AssetItemSource = std::function<Futures::Future<AssetStorage::ItemPtr>()>;

    static std::shared_ptr<ServerDocumentConnection> create(ServerNodeSyncHandler& nodeSyncHandler,
                                                            ServerToClientConnection& clientConnection,
                                                            const std::shared_ptr<ServerDocument>& document,
                                                            uint32_t documentWireId, bool viewOnly);
    ServerDocumentConnection(ServerNodeSyncHandler& nodeSyncHandler, ServerToClientConnection& clientConnection,
                             const std::shared_ptr<ServerDocument>& document, uint32_t documentWireId, bool viewOnly);
    ~ServerDocumentConnection() override;

    // Intake of one decoded action for this document.
    void receiveAction(const std::shared_ptr<ServerNodeSyncAction>& action);
    // Writes the message for this document on the client's node-sync stream.
    void sendMessage(const MessageObject& message);
    // A message encoded once for every receiver, with this client's fields (wire ids, transaction id halves)
    // written over the shared bytes.
    void sendEncoded(MessageType type, const QByteArray& encoded,
                     std::initializer_list<ServerNodeSyncHandler::EncodedField> fields);

    // ServerDocumentSubscriber
    uint32_t connectionId() const override;
    ServerToClientConnection* clientConnection() const override { return &m_clientConnection; }
    QByteArray peerAddress() const override;
    void childNodeAdded(const std::shared_ptr<ServerNode>& parent, const std::shared_ptr<ServerNode>& child) override;
    void childAttributeAdded(const std::shared_ptr<ServerNode>& node,
                             const std::shared_ptr<ServerAttribute>& attribute) override;
    void parentChange(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent) override;
    void nodeMovedIn(const std::shared_ptr<ServerNode>& node) override;
    void nodeDeleted(const std::shared_ptr<ServerNode>& node, DeleteReason reason) override;
    void eraseAllLinks(const std::shared_ptr<ServerNode>& node) override;
    void attributeSimpleChanged(const std::shared_ptr<ServerAttributeSimple>& attribute) override;
    void attributeSimpleChangedUnder(const std::shared_ptr<ServerAttributeSimple>& attribute, ServerNode* host) override;
    void attributeVectorChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute) override;
    void attributeVectorElementInserted(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                        uint32_t index) override;
    void attributeVectorElementChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                       uint32_t index) override;
    void attributeVectorElementErased(const std::shared_ptr<ServerAttributeVectorContainer>& attribute,
                                      uint32_t index) override;
    void addLockedAttribute(const std::shared_ptr<ServerAttribute>& attribute) override;
    void attributeUnLocked(const std::shared_ptr<ServerAttribute>& attribute) override;
    void deliverEventToNode(const std::shared_ptr<ServerNode>& node, const QByteArray& eventName,
                            const QByteArray& payload) override;
    void sendTransactionBegin(uint64_t transactionId) override;
    void sendTransactionEnd(uint64_t transactionId) override;
    void sendForwardedTransactionBegin(uint64_t transactionId) override;
    void sendForwardedTransactionEnd(uint64_t transactionId) override;
    void sendSubscribedDocument(const std::shared_ptr<ServerDocument>& document) override;
    void setWaitingForDocument(bool waiting) override { m_waitingForDocument = waiting; }
    void setSubscriberSlot(int slot) override
    {
        // A subscription that has ended keeps none of the write ids it had under its slot.
        if (slot < 0 && m_going) {
            m_nodeIds.leaveSlot();
            m_attributeIds.leaveSlot();
            return;
        }
        m_nodeIds.setSlot(slot, m_document);
        m_attributeIds.setSlot(slot, m_document);
    }
    void addDeleteListener(const void* owner, DeleteListener listener) override;
    void removeDeleteListener(const void* owner) override;

    // Lifecycle and state.
    void finish();
    bool isViewOnly() const { return m_viewOnly; }
    void enableNodeSync() { m_nodeSyncEnabled = true; }
    bool isNodeSyncEnabled() const { return m_nodeSyncEnabled; }
    bool isWaitingForDocument() const { return m_waitingForDocument; }
    uint32_t documentWireId() const { return m_documentWireId; }
    const std::shared_ptr<ServerDocument>& document() const { return m_document; }
    ServerNodeSyncHandler& nodeSyncHandler() const { return m_nodeSyncHandler; }
    PermissionManager* permissionManager() const { return m_permissionManager; }
    const std::shared_ptr<DocumentStorage>& documentStorage() const { return m_documentStorage; }
    const std::shared_ptr<ServerDocumentConnectionVideoStreams>& videoStreams() const { return m_videoStreams; }
    const std::shared_ptr<ServerNode>& clientTransientNode() const { return m_clientTransientNode; }
    void receiveTransactionBegin(uint64_t transactionId);
    void processDocumentEnd();

    // Wire ids.
    ServerNodeIdMap& nodeIds() { return m_nodeIds; }
    const ServerNodeIdMap& nodeIds() const { return m_nodeIds; }
    ServerAttributeIdMap& attributeIds() { return m_attributeIds; }
    const ServerAttributeIdMap& attributeIds() const { return m_attributeIds; }
    uint32_t nextWriteId() const { return m_nextWriteId; }
    // A write id for an item the client learns of outside the document's own introduction.
    uint32_t takeWriteId() { return m_nextWriteId++; }

    // Introduction; true when the node has a write id afterwards.
    bool ensureThatNodeIsIntroduced(const std::shared_ptr<ServerNode>& node, bool recursive, bool reintroduce,
                                    IntroduceFlag flag);
    IntroduceResult ensureThatAttributeIsIntroduced(const std::shared_ptr<ServerAttribute>& attribute, bool reintroduce,
                                                    IntroduceFlag flag);
    void rootAddedToDocument();
    void setClientTransientNode(const std::shared_ptr<ServerNode>& node);

    // Visibility and leaving the view.
    bool isNodeVisibleToClient(const ServerNode& node) const;
    bool isAttributeVisibleToClient(const std::shared_ptr<ServerAttribute>& attribute);
    void hideNodeRecursive(const std::shared_ptr<ServerNode>& node);
    void attributeWasLocked(const std::shared_ptr<ServerAttribute>& attribute);
    void attributeWasUnlocked(const std::shared_ptr<ServerAttribute>& attribute);
    const boost::container::flat_set<std::shared_ptr<ServerAttribute>>& lockedAttributes() const { return m_lockedAttributes; }

    // Capability filter: whether the client's data-model versions can represent the item.
    bool isNodeSupportedByClient(const std::shared_ptr<ServerNode>& node) const;
    bool isAttributeSupportedByClient(const std::shared_ptr<ServerNode>& node,
                                      const std::shared_ptr<ServerAttribute>& attribute) const;
    bool isAttributeSupportedByClient(const std::shared_ptr<ServerAttribute>& attribute) const;

    // Permission checks of the client's incoming changes; in a commit, on the tree its earlier actions leave.
    bool isAllowed(MessageType type, const ServerNode& node, const std::shared_ptr<ServerNode>& newHost,
                   const PlannedPermissionTree* planned = nullptr) const;
    bool isAllowed(MessageType type, const std::shared_ptr<ServerAttribute>& attribute,
                   const std::shared_ptr<ServerNode>& host, const PlannedPermissionTree* planned = nullptr) const;

    // Transactions towards the client and forwarded to it.
    // Made with the client's first transaction: most subscribers never open one.
    ServerTransaction& transaction();
    uint64_t allocateTransactionId() const;
    uint64_t outgoingTransactionId() const { return m_outgoingTransactionId; }
    void addForwardedTransaction(uint64_t transactionId, const ForwardedTransactionInfo& info);
    void removeForwardedTransaction(uint64_t transactionId);
    std::optional<ForwardedTransactionInfo> forwardedTransaction(uint64_t transactionId) const;
    bool hasForwardedTransactions() const { return !m_forwardedTransactions.empty(); }

    // Asset set and duplicate requests.
    void processAssetSet(const MessageAssetSet& message);
    void processAssetDuplicate(const MessageAssetDuplicate& message);
    // Whether a node of the document that the client may see holds the asset (its raw public hash).
    bool showsAsset(const QByteArray& publicHash) const;

private:
    void init();
    void initServerIndex();
    void initClientState();
    void serverIndexAccessChanged(const std::shared_ptr<ServerNode>& node);
    void clientStateAccessChanged(const std::shared_ptr<ServerNode>& node);
    void permissionsChanged(const std::shared_ptr<ServerNode>& node);
    void processAssetSetImpl(uint32_t sequenceNumber, uint32_t attributeReadId, const QByteArray& publicHash,
                             AssetItemSource source);
    void sendAssetSetResponse(uint32_t sequenceNumber, uint64_t offset, uint32_t status);
    bool blankInvisibleAttribute(const std::shared_ptr<ServerAttribute>& attribute, uint32_t hostWriteId);
    void sendNodeIntroduction(MessageType type, const ServerNode& node, uint32_t writeId, uint32_t hostWriteId);
    void sendSimpleIntroduction(const ServerAttribute& attribute, const QByteArray& value, uint32_t writeId,
                                uint32_t hostWriteId);
    // A transaction begin or end of this connection's own, from bytes shared with the other receivers.
    void sendTransactionMark(MessageType type, const QByteArray& encoded, uint64_t transactionId);
    // The write id of a vector attribute for a change message; 0 when the introduction carried the change.
    uint32_t vectorWriteId(const std::shared_ptr<ServerAttributeVectorContainer>& attribute);
    const ServerNodeTypeDefinition* checkedTypeDefinition(const ServerNode& node, const char* operation) const;
    QMap<QByteArray, uint32_t> clientModuleVersions() const;
    void growMapsAheadLater();

    ServerNodeSyncHandler& m_nodeSyncHandler;
    ServerToClientConnection& m_clientConnection;
    std::shared_ptr<ServerDocument> m_document;
    PermissionManager* m_permissionManager = nullptr;
    std::shared_ptr<ServerNode> m_clientTransientNode;
    uint32_t m_documentWireId;
    bool m_viewOnly;
    bool m_waitingForDocument = false;
    // Set as the subscription ends (finish) or the connection is destroyed, before its document hears of it.
    bool m_going = false;
    bool m_nodeSyncEnabled = false;
    ServerAttributeIdMap m_attributeIds;
    ServerNodeIdMap m_nodeIds;
    uint32_t m_nextWriteId = 1;
    bool m_growthQueued = false; // a growth of the id maps waits among the deferred work
    std::unique_ptr<ServerTransaction> m_transaction;
    uint64_t m_outgoingTransactionId = 0;
    // A subscription holds few forwarded transactions, delete listeners and locks at a time: sorted arrays
    // keep each at 24 bytes and the subscription in a smaller allocation than hash tables and trees would.
    boost::container::flat_map<uint64_t, ForwardedTransactionInfo> m_forwardedTransactions;
    std::shared_ptr<DocumentStorage> m_documentStorage;
    boost::container::flat_map<const void*, DeleteListener> m_deleteListeners;
    std::shared_ptr<ServerDocumentConnectionVideoStreams> m_videoStreams;
    boost::container::flat_set<std::shared_ptr<ServerAttribute>> m_lockedAttributes;
    MemTracker m_memTracker{"ServerDocumentConnection"};
    // Whether this subscription listens to the permission manager's changes (under its own weak reference).
    bool m_listening = false;
    // The canvas-id attributes of a client-state document waiting for their canvas to become visible, by the
    // canvas's index node; made with the first one (only client-state documents have any).
    using PendingCanvasIdAttributes =
        std::map<uint64_t, std::set<std::weak_ptr<ServerAttribute>, std::owner_less<std::weak_ptr<ServerAttribute>>>>;
    std::unique_ptr<PendingCanvasIdAttributes> m_pendingCanvasIdAttributes;
};

} // namespace Korrin
